/*
 * Serves three desktop commands: the computer's name, notifications and opening the service's
 * links. The name comes from the pretty host name or else the kernel's, is trimmed of Unicode
 * blanks and cut to 80 code points. A notification starts notify-send with its text cut and
 * escaped, and does not wait for it. A link must pass allowed_link: it is parsed with GUri and
 * checked against what a browser would read. It must be https on the API base's domain or a
 * subdomain, or the API base's exact origin. It is then rebuilt in normal form and parsed again to
 * confirm the same origin before `open` sees it.
 */
#include "commands/desktop.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "core/app.h"
#include "core/settings.h"
#include "core/text.h"

namespace mirelo {

namespace {

// Continuation bytes have the form 10xxxxxx, so a byte that fails this test starts a new code
// point.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the code point at `i` of valid UTF-8 and its length.
char32_t code_point_at(const std::string& s, std::size_t i, std::size_t& length) {
  auto c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte alone, e.g. 0xC3 gives 2 and 0xE2 gives 3; the loop below
  // stops at the string's end, so a cut sequence gives a partial value without reading past it.
  length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < length && i + k < s.size(); ++k)
    value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return value;
}

bool is_white_space(char32_t c) {
  // These are the code points of Unicode's White_Space property, so no-break and ideographic
  // spaces are trimmed too.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

Result<UriPtr> parse_url(const std::string& text) {
  GError* error = nullptr;
  // ENCODED keeps percent escapes as written instead of decoding them; SCHEME_NORMALIZE lets the
  // parser drop default ports and empty paths for schemes it knows.
  GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                          &error);
  if (!uri) {
    std::string message = error && error->message ? error->message : "URL no válida";
    if (error) g_error_free(error);
    return fail(message);
  }
  return UriPtr(uri);
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string host_of(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  return lower_ascii(host ? host : "");
}

int port_of(GUri* uri) {
  // GLib reports -1 for a missing port; http and https fall back to their defaults, and any other
  // scheme without a port gives -1, which the origin rule in allowed_link never accepts.
  int port = g_uri_get_port(uri);
  if (port > 0) return port;
  std::string scheme = g_uri_get_scheme(uri);
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

// Letters, digits, dots and hyphens, in labels that are not empty.
bool dns_name(const std::string& host) {
  // The host arrives lower-cased from host_of, so upper-case letters need no case here; "a..b" and
  // ".a" fail, while hyphens may stand anywhere in a label.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
    return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// No blank or control character anywhere, and nothing before the path that a browser would
// decode, map or split on: "%", "\\", "@" and any byte beyond ASCII (the parser maps
// international names on its own).
bool plain_link_text(const std::string& url) {
  bool clean = std::none_of(url.begin(), url.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
  if (!clean) return false;
  std::size_t start = url.find("://");
  if (start == std::string::npos) return true;  // no authority: no host to judge either
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = std::string_view(url).substr(start, end == std::string::npos ? url.npos : end - start);
  return std::none_of(authority.begin(), authority.end(), [](char ch) {
    return static_cast<unsigned char>(ch) >= 0x80 || ch == '%' || ch == '\\' || ch == '@';
  });
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  // Each turn takes one lead byte and its continuations, so the count is of code points; e.g.
  // "ñandú" with count 2 keeps "ña", 3 bytes.
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
  }
  return text.substr(0, i);
}

std::string trim_blanks(const std::string& text) {
  std::size_t start = 0, end = text.size();
  while (start < end) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, start, length))) break;
    start += length;
  }
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && is_continuation(static_cast<unsigned char>(text[begin]))) --begin;
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string escape_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string device_name(const std::function<std::string()>& pretty, const std::function<std::string()>& host) {
  // The text is made valid UTF-8 first because the trim and cut helpers assume it.
  std::string name = trim_blanks(to_valid_utf8(pretty()));
  if (name.empty()) name = trim_blanks(to_valid_utf8(host()));
  if (name.empty()) name = kUnnamedDevice;
  return first_chars(name, 80);
}

std::string device_name(App&) {
  return device_name([] { return pretty_hostname(); }, kernel_hostname);
}

std::vector<std::string> notify_command(const std::string& title, const std::string& body) {
  return {"notify-send",
          std::string("--app-name=") + kProductName,
          std::string("--hint=string:desktop-entry:") + kBundleId,
          "--",
          escape_markup(first_chars(title, 80)),
          escape_markup(first_chars(body, 200))};
}

Result<Json> notify(App&, const std::string& title, const std::string& body) {
  // An argument of the command line ends at its first NUL, so text holding one is refused rather
  // than silently cut.
  if (has_nul(title) || has_nul(body)) return fail(kNulText);
  auto started = start_and_forget(notify_command(title, body));
  if (!started) return fail(started.error());
  return Json(nullptr);
}

Result<std::string> allowed_link(const App& app, const std::string& url) {
  if (has_nul(url)) return fail(kNulText);
  auto link = parse_url(url);
  if (!link) return fail(link.error());
  auto base = parse_url(app.api_base);
  if (!base) return fail(base.error());
  GUri* l = link->get();
  GUri* b = base->get();
  // A browser reads some links differently from this parser (it decodes "%2f" in a host, takes
  // "\" for "/", drops blanks): whatever could move the host is refused outright.
  if (!plain_link_text(url) || g_uri_get_userinfo(l) != nullptr) return fail(kLinkRefused);
  const std::string scheme = g_uri_get_scheme(l);
  const std::string host = host_of(l);
  const std::string domain = host_of(b);
  bool allowed = scheme == "https" && !domain.empty() && dns_name(host) &&
                 (host == domain || ends_with(host, "." + domain));
  if (!allowed)
    allowed = scheme == g_uri_get_scheme(b) && host == domain && port_of(l) == port_of(b) && port_of(l) > 0;
  if (!allowed) return fail(kLinkRefused);
  // The normalised form: lower-case scheme and host, no default port, "/" for an empty path.
  UriPtr normal(g_uri_build(g_uri_get_flags(l), scheme.c_str(), nullptr, host.c_str(), g_uri_get_port(l),
                            g_uri_get_path(l), g_uri_get_query(l), g_uri_get_fragment(l)));
  char* text = g_uri_to_string(normal.get());
  std::string result = text ? text : "";
  g_free(text);
  // What goes to the desktop must name the very origin that was judged.
  auto handed = parse_url(result);
  if (!handed || !plain_link_text(result) || g_uri_get_userinfo(handed->get()) != nullptr ||
      g_uri_get_scheme(handed->get()) != scheme || host_of(handed->get()) != host ||
      port_of(handed->get()) != port_of(l))
    return fail(kLinkRefused);
  return result;
}

Result<Json> open_external(App& app, const std::string& url, const LinkOpener& open) {
  auto link = allowed_link(app, url);
  if (!link) return fail(link.error());
  // The opener is passed in, so a caller can supply its own in place of default_link_opener.
  auto opened = open(*link);
  if (!opened) return fail(opened.error());
  return Json(nullptr);
}

// Adapters for the command table: each reads its named text arguments and turns the result into a
// Reply.
Reply run_device_name(Context& c) { return Reply::of(Json(device_name(c.app))); }
Reply run_notify(Context& c) { return to_reply(notify(c.app, c.args.text("title"), c.args.text("body"))); }
Reply run_open_external(Context& c) {
  return to_reply(open_external(c.app, c.args.text("url"), default_link_opener()));
}

}  // namespace mirelo
