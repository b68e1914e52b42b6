#include "commands/state.h"

#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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

namespace {

// A one-pass check of JSON syntax and of the UTF-8 inside strings, building nothing: the JSON
// library's own check without a tree still costs several milliseconds a megabyte, more than the
// write it guards. Escapes are only checked for their form (\uD800 alone is well-formed JSON, and
// the page's serialiser writes it so).
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool object() {
    space();
    if (p_ == end_ || *p_ != '{') return false;
    if (!value()) return false;
    space();
    return p_ == end_;
  }

 private:
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }
  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    const auto* start = p_;
    while (p_ != end_ && digit(*p_)) ++p_;
    return p_ != start;
  }
  bool number() {
    take('-');
    if (take('0')) {
      if (p_ != end_ && digit(*p_)) return false;
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }
  // One UTF-8 sequence that starts with a byte above 0x7F: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  bool sequence() {
    const auto [more, low, high] = utf8_lead(*p_);
    if (more == 0) return false;
    if (end_ - p_ <= more) return false;
    if (p_[1] < low || p_[1] > high) return false;
    for (int i = 2; i <= more; ++i)
      if ((p_[i] & 0xC0) != 0x80) return false;
    p_ += more + 1;
    return true;
  }
  bool string() {
    if (!take('"')) return false;
    while (p_ != end_) {
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ == end_) return false;
        const unsigned char e = *p_++;
        if (e == 'u') {
          if (end_ - p_ < 4) return false;
          for (int i = 0; i < 4; ++i, ++p_)
            if (!std::isxdigit(*p_)) return false;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
          return false;
        }
      } else if (c < 0x80) {
        ++p_;
      } else if (!sequence()) {
        return false;
      }
    }
    return false;
  }
  // Containers are followed with a stack of their closing brackets, not by recursion: a
  // document nested deep enough must fail, not overflow the main thread's stack.
  bool value() {
    std::string open;
    for (;;) {
      space();
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      bool done = true;  // a whole value was read
      if (c == '{' || c == '[') {
        ++p_;
        space();
        if (take(c == '{' ? '}' : ']')) {
          // empty container: a whole value
        } else {
          open.push_back(c == '{' ? '}' : ']');
          if (c == '{') {
            if (!string()) return false;
            space();
            if (!take(':')) return false;
          }
          done = false;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == 't') {
        if (!word("true")) return false;
      } else if (c == 'f') {
        if (!word("false")) return false;
      } else if (c == 'n') {
        if (!word("null")) return false;
      } else if (!number()) {
        return false;
      }
      if (!done) continue;
      // After a value: the next member or element, or the end of containers.
      for (;;) {
        if (open.empty()) return true;
        space();
        if (take(',')) {
          if (open.back() == '}') {
            space();
            if (!string()) return false;
            space();
            if (!take(':')) return false;
          }
          break;
        }
        if (!take(open.back())) return false;
        open.pop_back();
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

bool is_json_object(std::string_view text) { return JsonCheck(text).object(); }

Reply run_load_state(Context& c) { return to_reply(load_state(c.app)); }

// The page sends the document as the call's raw body (the key "json" is read the same way): written
// as it came, once it reads as a JSON object, so that the next start can load it.
Reply run_save_state(Context& c) {
  const std::string_view text = c.args.document("json");
  if (!is_json_object(text)) return Reply::failure(kStateNotObject);
  return to_reply(save_state(c.app, text));
}

}  // namespace mirelo
