#pragma once
// The http command: one JSON call to the service through the request guard.
#include <optional>
#include <string>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {

struct App;

// Sends `body` (its UTF-8 bytes, when not null) with exactly `headers`; any status is a reply
// (HttpReply). Errors: the guard's texts, "Sin conexión con Mirelo: ..." when no reply head
// arrived, the client's text alone when the body failed.
Result<Json> http(App& app, const std::string& method, const std::string& url, const TextMap& headers,
                  const std::optional<std::string>& body);

}  // namespace mirelo
