#pragma once
// The invoke bridge: a POST from the page to "<origin>/__ipc/<command>" carries one call to the
// command router. The body is the JSON arguments, or raw bytes (Content-Type
// application/octet-stream); the call's own request headers travel as one percent-encoded JSON
// object in "x-mirelo-headers". The reply is JSON, raw bytes, or an error: status 500, the
// header "x-mirelo-error" and the error text as the body, which the page turns into a
// rejection with exactly that text.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/router.h"
#include "shell/page_channels.h"

namespace mirelo::shell {

inline constexpr const char* kErrorHeader = "x-mirelo-error";
inline constexpr const char* kCallHeaders = "x-mirelo-headers";
// The length of a raw body, so the host can hold it without regrowing.
inline constexpr const char* kBodyLength = "x-mirelo-length";

class Bridge {
 public:
  // `app` answers the App record, or null before it exists.
  Bridge(std::function<App*()> app, std::shared_ptr<PageChannels> channels, Shell* shell)
      : app_(std::move(app)), channels_(std::move(channels)), shell_(shell) {}

  // Main thread. `name` is the command name as sent (already percent-decoded).
  void handle(WebKitURISchemeRequest* request, const std::string& name);

 private:
  std::function<App*()> app_;
  std::shared_ptr<PageChannels> channels_;
  Shell* shell_;
};

}  // namespace mirelo::shell
