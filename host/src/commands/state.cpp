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
#include "core/durable_file.h"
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
  if (auto replaced = replace_file(app.data_dir, "state.json", json); !replaced) return fail(replaced.error());
  return Json(nullptr);
}

Reply run_load_state(Context& c) { return to_reply(load_state(c.app)); }
Reply run_save_state(Context& c) { return to_reply(save_state(c.app, c.args.text("json"))); }

}  // namespace mirelo
