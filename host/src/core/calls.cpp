/*
 * Helpers shared by every call carrier. They lower header names, dump reply JSON without throwing
 * on bad UTF-8, and answer unknown command names before dispatch.
 */
#include "core/calls.h"

#include <utility>

namespace mirelo {

std::map<std::string, std::string> call_headers(const Json& object) {
  std::map<std::string, std::string> headers;
  if (!object.is_object()) return headers;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) continue;
    std::string lower = name;
    // Only ASCII letters are lowered; when two names differ only in case, the one visited last
    // wins.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    headers[lower] = value.get<std::string>();
  }
  return headers;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void route_call(App& app, Call call) {
  if (!find_command(call.name)) {
    call.reply(Reply::failure(not_found_text(call.name)));
    return;
  }
  dispatch_command(app, std::move(call));
}

}  // namespace mirelo
