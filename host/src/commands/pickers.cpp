// The video and image pickers. The window shows the dialog on the main thread while this worker
// waits; what is done with the chosen files is the page's business.
#include "commands/pickers.h"

#include <cctype>

#include "commands/commands.h"
#include "core/text.h"

namespace mirelo {

namespace {

// Casting to unsigned char first keeps std::tolower defined for the bytes above 127 that UTF-8
// text contains.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_single_dot(std::string_view segment) {
  auto s = lower_text(segment);
  return s == "." || s == "%2e";
}
// Dot segments are matched after lowering, so "%2E", "%2e" and a literal dot count alike, and
// "%2E%2e" counts as a "..".
bool is_double_dot(std::string_view segment) {
  auto s = lower_text(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// The scheme of an address ("file", "https"), or empty when the text is not one.
std::string scheme_of(const std::string& text) {
  // A scheme needs a letter first and a colon after it: "/home/a:b" is not an address and stays a
  // path, while "C:\x" yields the scheme "c" and is then refused.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower_text(std::string_view(text).substr(0, colon));
}

std::vector<std::string> pick(Shell* shell, const char* name, const std::vector<std::string>& extensions,
                              bool multiple) {
  // Without a shell the picker behaves like a cancelled dialog and returns no entries.
  if (!shell) return {};
  PickRequest request;
  FileFilter filter{name, {}};
  for (const auto& extension : extensions) filter.patterns.push_back(any_case_pattern(extension));
  request.filters.push_back(std::move(filter));
  request.multiple = multiple;
  return shell->pick(request);
}

}  // namespace

const std::vector<std::string>& video_extensions() {
  static const std::vector<std::string> list = {"mp4", "mov", "m4v",  "mkv", "avi", "webm",
                                                "mpg", "mpeg", "wmv", "mts", "m2ts"};
  return list;
}

const std::vector<std::string>& image_extensions() {
  static const std::vector<std::string> list = {"jpg", "jpeg", "png", "webp", "heic"};
  return list;
}

std::string any_case_pattern(const std::string& extension) {
  // GTK's name patterns tell letter case apart.
  std::string pattern = "*.";
  // Each letter becomes a bracket pair, so "mp4" gives "*.[mM][pP]4"; digits and other bytes are
  // copied as they are.
  for (char c : extension) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += lower(c);
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::optional<std::string> entry_path(const std::string& entry) {
  const std::string scheme = scheme_of(entry);
  // Text with no scheme is taken as a plain path and only made valid UTF-8, with no dot or percent
  // handling.
  if (scheme.empty()) return to_valid_utf8(entry);
  if (scheme != "file") return std::nullopt;

  // The query and fragment are cut off, and backslashes become slashes, before the authority is
  // read.
  std::string rest = entry.substr(entry.find(':') + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  for (char& c : rest)
    if (c == '\\') c = '/';
  std::string path = rest;
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    // Only this computer: no host, or "localhost".
    if (!host.empty() && lower_text(host) != "localhost") return std::nullopt;
    path = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  if (path.empty() || path[0] != '/') return std::nullopt;

  // The address's segments with "." and ".." applied, as a URL parser does.
  std::vector<std::string_view> segments;
  std::string_view remaining = std::string_view(path).substr(1);
  for (;;) {
    std::size_t end = remaining.find('/');
    std::string_view segment = remaining.substr(0, end);
    bool last = end == std::string_view::npos;
    // A ".." never climbs above the root, and when it is the last segment an empty one is pushed
    // to keep the trailing slash: "/a/b/.." becomes "/a/".
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.push_back("");
    } else if (is_single_dot(segment)) {
      if (last) segments.push_back("");
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    remaining.remove_prefix(end + 1);
  }
  std::string out;
  // Percent-decoding comes only after the dots are applied, so an encoded dot segment has already
  // been handled as a dot.
  for (auto segment : segments) out += "/" + percent_decode(segment);
  if (out.empty()) out = "/";
  return to_valid_utf8(out);
}

std::vector<std::string> pick_videos(Shell* shell) {
  std::vector<std::string> paths;
  // Entries that entry_path refuses are dropped without notice; the rest keep the dialog's order.
  for (const auto& entry : pick(shell, "Videos", video_extensions(), true))
    if (auto path = entry_path(entry)) paths.push_back(std::move(*path));
  return paths;
}

Json pick_image(Shell* shell) {
  auto chosen = pick(shell, "Imágenes", image_extensions(), false);
  // Null both when the person cancels and when the single choice is not a local path.
  if (chosen.empty()) return nullptr;
  auto path = entry_path(chosen.front());
  if (!path) return nullptr;
  return *path;
}

Reply run_pick_videos(Context& c) { return Reply::of(Json(pick_videos(c.call.shell))); }
Reply run_pick_image(Context& c) { return Reply::of(pick_image(c.call.shell)); }

}  // namespace mirelo
