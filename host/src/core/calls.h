#pragma once
// What every carrier of calls shares (the window's bridge, the test builds' command pipe): the
// call's own request headers, the JSON text of replies and channel messages, and routing with
// the answer to an unknown command.
#include <map>
#include <string>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {

// The call's request headers from a JSON object of texts: names in lower case; a value that is
// not a text, or anything but an object, gives nothing.
std::map<std::string, std::string> call_headers(const Json& object);

// The JSON text of a reply or a channel message: invalid UTF-8 is replaced rather than thrown on.
std::string to_json_text(const Json& value);

// Routes a call; a name not in the table is answered through call.reply with not_found_text.
void route_call(App& app, Call call);

}  // namespace mirelo
