#pragma once
// Desktop services for the page: the computer's name, notifications, and the service's links.
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/desktop.h"

namespace mirelo {

struct App;

inline constexpr const char* kUnnamedDevice = "Computador sin nombre";
inline constexpr const char* kLinkRefused = "Enlace no permitido";

// The computer's name from its sources, trimmed and cut to 80 characters; never empty.
std::string device_name(const std::function<std::string()>& pretty, const std::function<std::string()>& host);
std::string device_name(App& app);

// The notify-send command line: title cut to 80 characters and body to 200, then the
// notification server's markup characters escaped.
std::vector<std::string> notify_command(const std::string& title, const std::string& body);
// Starts the notifier and returns at once; null.
Result<Json> notify(App& app, const std::string& title, const std::string& body);

// The normalised link when it is the service's own (https on its web domain or a subdomain
// written in letters, digits, dots and hyphens, or the API base's origin) and holds nothing a
// browser could read as another host (blanks, userinfo, "%", "\\" or "@" before the path), else
// the parser's text or "Enlace no permitido".
Result<std::string> allowed_link(const App& app, const std::string& url);
// Opens an allowed link with `open`; null.
Result<Json> open_external(App& app, const std::string& url, const LinkOpener& open);

// Helpers on valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count);
std::string trim_blanks(const std::string& text);
std::string escape_markup(const std::string& text);

}  // namespace mirelo
