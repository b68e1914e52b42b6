#pragma once
// One HTTP exchange on the shared client, and the service request guard in front of it.
//
// Every request of the host (http, put_file, put_bytes, put_part) goes through send_request:
// it sends the headers exactly as given (libcurl adds no Accept, Content-Type or Expect of its
// own), follows no redirect, sends a request with a body at most once (NoHead when its reused
// connection broke before the reply: the service may have acted on it), bounds the whole exchange by a time limit on top of the client's
// connect time-out, can be stopped at once by a cancel signal, and tells a request that got no
// reply head from one whose body failed, so each command can word its error.
//
// Typical use (an upload of the service):
//
//   auto request = service_request(app, "PUT", url, headers);   // guard + method + headers
//   if (!request) return fail(request.error());
//   request->body = MemoryBody::of(bytes);
//   request->timeout = app.settings.upload_timeout;
//   request->cancel = &scope.receiver();
//   RequestOutcome out = send_request(app, *request);
//   if (!out.ok()) return fail(service_error_text(*out.error));
//   return http_reply(out.response);
//
// Storage (put_part) builds an HttpRequest itself and words NoHead errors its own way.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/operations.h"
#include "core/result.h"
#include "core/router.h"  // TextMap

namespace mirelo {

struct App;

// ---- Body sources --------------------------------------------------------------------------

// No body at all: no Content-Length either (a HEAD is sent as HEAD).
struct NoBody {};

// Bytes in memory, not copied: they must outlive send_request.
struct MemoryBody {
  const char* data = nullptr;
  std::size_t size = 0;
  static MemoryBody of(const std::string& text) { return {text.data(), text.size()}; }
  static MemoryBody of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// A body of known length read piece by piece, e.g. a byte range of a file. `read` fills
// `buffer` with up to `size` bytes taken at `offset` from the start of the body and answers how
// many it wrote (fewer than asked only at the end), or an error text, which ends the request
// with RequestFailure::Source. It runs on the thread of send_request.
struct StreamBody {
  std::uint64_t length = 0;
  std::function<Result<std::size_t>(std::uint64_t offset, char* buffer, std::size_t size)> read;
};

using RequestBody = std::variant<NoBody, MemoryBody, StreamBody>;

// ---- Request and outcome -------------------------------------------------------------------

// Bytes moved so far; totals are 0 while unknown.
struct TransferProgress {
  std::uint64_t sent = 0;
  std::uint64_t send_total = 0;
  std::uint64_t received = 0;
  std::uint64_t receive_total = 0;
};

struct HttpRequest {
  std::string method = "GET";  // sent as given; check it first with valid_method()
  std::string url;
  TextMap headers;             // name, value; sent in this order, nothing added
  RequestBody body = NoBody{};
  // Limit of the whole exchange: connecting, sending, and reading the whole reply body.
  std::chrono::milliseconds timeout{120'000};
  // When set, a value sent on it drops the request in flight at once (RequestFailure::Cancelled).
  // A signal closed without a value only stops being watched. Not owned.
  const CancelReceiver* cancel = nullptr;
  // False: the exchange ends as soon as the final reply head has arrived; the body is neither
  // read nor waited for, and the response's body stays empty.
  bool read_body = true;
  // When not 0, a reply body longer than this many bytes ends the exchange as soon as that is
  // known (a stated length at the head, else the byte beyond it): RequestFailure::Body with
  // kReplyTooLarge. Nothing beyond the limit is read or kept.
  std::size_t body_limit = 0;
  // Called on the thread of send_request, often (several times a second while bytes move, and
  // at least once a second while idle); throttle in the callback.
  std::function<void(const TransferProgress&)> on_progress;
};

enum class RequestFailure {
  Invalid,    // refused before anything was sent (a header name or value that is not valid
              // HTTP, a url with a blank or control character); the text is ours and never
              // starts with "Sin conexión"
  NoHead,     // no reply head arrived: no connection, TLS, time-out, a url libcurl cannot use;
              // the text is libcurl's own description
  Body,       // the head arrived but reading the body failed (time-out included); libcurl's text
  Source,     // the StreamBody's reader failed; its own text
  Cancelled,  // a value arrived on the cancel signal; the text is "Cancelado"
};

struct RequestError {
  RequestFailure kind = RequestFailure::NoHead;
  std::string text;
  std::uint16_t status = 0;  // the reply's status when its head arrived (Body only), else 0
};

struct Response {
  std::uint16_t status = 0;
  std::string body;                 // raw bytes, as received
  std::optional<std::string> etag;  // first ETag header when all visible ASCII or tab, else none
};

struct RequestOutcome {
  std::optional<RequestError> error;
  Response response;  // meaningful only when ok()
  bool ok() const { return !error.has_value(); }
};

// ---- Checks --------------------------------------------------------------------------------

inline constexpr const char* kAddressRefused = "Dirección no permitida";
inline constexpr const char* kInvalidAddress = "Dirección no válida";
inline constexpr const char* kInvalidMethod = "invalid HTTP method";
inline constexpr const char* kInvalidHeader = "Encabezado HTTP no válido";
inline constexpr const char* kNoConnection = "Sin conexión con Mirelo: ";
// Service replies are JSON of a few KiB; this is far above any of them, and bounds the memory
// one reply can take.
inline constexpr std::size_t kServiceBodyLimit = 16 << 20;
inline constexpr const char* kReplyTooLarge = "Respuesta del servicio demasiado grande (más de 16 MiB)";
// A request with a body whose connection broke before the reply head (it is not sent again).
inline constexpr const char* kConnectionBroke = "la conexión se cortó antes de la respuesta";
// A request with a body goes out on a kept-alive connection only when it has been idle for at
// most this many whole seconds (libcurl counts whole seconds: under 2 s of idling here); a
// connection idle for longer is replaced by a new one.
inline constexpr long kBodyReuseIdleSeconds = 1;

// No blank and no control character: such a url is the caller's mistake, never sent.
bool plain_url(const std::string& url);
// A non-empty HTTP token (RFC 9110 tchar).
bool valid_method(const std::string& method);
// Content-Length, Transfer-Encoding, Connection, Host, Upgrade, TE, Trailer, Keep-Alive and
// Proxy-* in any letter case: they frame the message or steer the connection, and the client
// sets them itself (one from the caller could smuggle a second request onto the connection).
bool framing_header(const std::string& name);
// Every name a token and no framing header, and every value free of control characters (tab
// allowed). The error text is kInvalidHeader, followed by ": " and the name when the name
// itself is printable.
std::optional<std::string> check_headers(const TextMap& headers);

// ---- Sending -------------------------------------------------------------------------------

// Runs one exchange on app.http_client, blocking the calling thread until it ends. Checks the
// headers first (RequestFailure::Invalid). Every status is a reply, 3xx included: redirects are
// never followed. When a cancel and the end of the exchange arrive together the reply wins
// here; a caller that races by coin (OperationScope::cancel_wins_at_finish) decides after.
RequestOutcome send_request(App& app, const HttpRequest& request);

// ---- The service (API base) ----------------------------------------------------------------

// The guard of every request to the service, in this order: the url must begin with the API
// base followed by "/" (byte for byte) and its path after the base must hold no "." or ".."
// segment (also percent-encoded) and no backslash, else kAddressRefused; a NUL in the url gives
// kNulText, any other control character or a blank kInvalidAddress; then the method must be a
// token, else kInvalidMethod. Answers the request with
// method, url and headers set, the time-out app.settings.request_timeout, the reply body
// limit kServiceBodyLimit and no body; the caller sets body, timeout, cancel and progress. Headers are checked when sent.
Result<HttpRequest> service_request(const App& app, const std::string& method,
                                    const std::string& url, const TextMap& headers);

// The command error text of a failed service request: NoHead -> "Sin conexión con Mirelo: " +
// libcurl's text; Body, Invalid, Source -> the text alone; Cancelled -> "Cancelado".
std::string service_error_text(const RequestError& error);

// HttpReply: {"status", "body" (UTF-8, invalid sequences replaced by U+FFFD), "etag"}.
Json http_reply(const Response& response);

}  // namespace mirelo
