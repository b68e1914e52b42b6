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
#include "core/router.h"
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

Result<Json> save_state(App& app, std::string_view json) {
  std::error_code error;
  std::filesystem::create_directories(app.data_dir, error);
  if (error) return fail(error.message());
  if (auto replaced = replace_file(app.data_dir, "state.json", json); !replaced) return fail(replaced.error());
  return Json(nullptr);
}

bool is_json_object(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  // accept() checks the syntax and the strings' UTF-8 without building the tree.
  return start != std::string_view::npos && text[start] == '{' && Json::accept(text.begin(), text.end());
}

Reply run_load_state(Context& c) { return to_reply(load_state(c.app)); }

// The page sends the document as the call's raw body: written as it came, once it reads as a
// JSON object, so that the next start can load it. Arguments {"json": text} are read as the
// router reads any keyed text.
Reply run_save_state(Context& c) {
  if (const auto* body = std::get_if<Bytes>(&c.call.payload)) {
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    if (!is_json_object(text)) return Reply::failure(kStateNotObject);
    return to_reply(save_state(c.app, text));
  }
  static const CommandSpec keyed{"save_state", Mode::InPlace, {{"json", ArgKind::Text}}, nullptr};
  auto args = read_args(keyed, c.call.payload, c.call.channels);
  if (!args) return Reply::failure(args.error());
  return to_reply(save_state(c.app, args->text("json")));
}

}  // namespace mirelo
