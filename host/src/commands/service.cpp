/*
 * Carries out the http command: it builds a guarded service request, gives it the settings'
 * timeout and the optional body, sends it, and turns the outcome into a reply or a failure text.
 */
#include "commands/service.h"

#include "commands/commands.h"
#include "core/app.h"
#include "net/request.h"

namespace mirelo {

Result<Json> http(App& app, const std::string& method, const std::string& url, const TextMap& headers,
                  const std::optional<std::string>& body) {
  auto request = service_request(app, method, url, headers);
  if (!request) return fail(request.error());
  request->timeout = app.settings.request_timeout;
  if (body) request->body = MemoryBody::of(*body);
  RequestOutcome out = send_request(app, *request);
  // Only a failed exchange fails here. A reply with an error status still reaches the page through
  // http_reply.
  if (!out.ok()) return fail(service_error_text(*out.error));
  return http_reply(out.response);
}

Reply run_http(Context& c) {
  return to_reply(http(c.app, c.args.text("method"), c.args.text("url"), c.args.text_map("headers"),
                       c.args.optional_text("body")));
}

}  // namespace mirelo
