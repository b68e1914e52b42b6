#include "commands/state.h"

#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands/commands.h"
#include "core/app.h"
#include "core/text.h"

namespace mirelo {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

Result<Json> load_state(App& app) {
  const std::filesystem::path path = app.data_dir / "state.json";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Json(nullptr);
    return fail(system_text(errno));
  }
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (to_valid_utf8(text) != text) return fail(kStateNotUtf8);
  return Json(std::move(text));
}

Result<Json> save_state(App& app, const std::string& json) {
  std::error_code error;
  std::filesystem::create_directories(app.data_dir, error);
  if (error) return fail(error.message());
  const std::filesystem::path temporary = app.data_dir / "state.json.tmp";
  const std::filesystem::path target = app.data_dir / "state.json";
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(system_text(errno));
    std::size_t done = 0;
    while (done < json.size()) {
      ssize_t n = ::write(fd.get(), json.data() + done, json.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    // On disk before the rename: a power cut must leave the old document or the new one, never
    // an empty file under the document's name.
    if (::fsync(fd.get()) != 0) return fail(system_text(errno));
    if (fd.close_now() != 0) return fail(system_text(errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(system_text(errno));
  // Make the rename itself durable; the document is already whole either way.
  UniqueFd dir(::open(app.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return Json(nullptr);
}

Reply run_load_state(Context& c) { return to_reply(load_state(c.app)); }
Reply run_save_state(Context& c) { return to_reply(save_state(c.app, c.args.text("json"))); }

}  // namespace mirelo
