#include "shell/bridge.h"

#include <libsoup/soup.h>
#include <malloc.h>

#include <map>
#include <string_view>
#include <utility>

#include "core/calls.h"
#include "core/settings.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"

namespace mirelo::shell {

namespace {

// From this size up a call's buffers are handed back to the system, once the calls have paused.
constexpr std::size_t kLargeCallBytes = 256 * 1024;
constexpr guint kTrimAfterSeconds = 2;

// Large calls (the state document at archive size, segments) leave megabytes of freed buffers in
// the allocator's arenas, which it keeps. They go back to the system in one trim after a run of
// such calls, not after each: an upload's segments would otherwise pay it, and fault the pages
// in again, on every call. Main thread.
void trim_after_large_calls() {
  static guint pending = 0;
  if (pending != 0) g_source_remove(pending);
  pending = g_timeout_add_seconds(kTrimAfterSeconds, [](gpointer) -> gboolean {
    pending = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// One scheme request waiting for its reply. The last reference may be dropped on a worker (a
// command that never answered); the request is then released on the main thread.
class Pending {
 public:
  Pending(WebKitURISchemeRequest* request, std::shared_ptr<PageChannels> channels)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), channels_(std::move(channels)) {}
  ~Pending() {
    auto* request = request_;
    const bool large = large_;
    run_on_main([request, large] {
      g_object_unref(request);
      if (large) trim_after_large_calls();
    });
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Main thread.
  void finish(Reply reply) {
    if (done_) return;
    done_ = true;
    // Messages the command sent before replying reach the page first.
    if (channels_) channels_->flush();
    const Headers no_store = {{"Cache-Control", "no-store"}};
    switch (reply.kind) {
      case Reply::Kind::Json: {
        std::string text = to_json_text(reply.json);
        note_size(text.size());
        Headers headers = no_store;
        headers.emplace_back("Content-Type", "application/json");
        respond(request_, 200, "OK", g_bytes_new(text.data(), text.size()), headers);
        break;
      }
      case Reply::Kind::Bytes: {
        note_size(reply.bytes.size());
        auto* bytes = new Bytes(std::move(reply.bytes));
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer data) { delete static_cast<Bytes*>(data); }, bytes);
        Headers headers = no_store;
        headers.emplace_back("Content-Type", "application/octet-stream");
        respond(request_, 200, "OK", body, headers);
        break;
      }
      case Reply::Kind::Error:
        fail(reply.error);
        break;
    }
  }

  // Marks the call as large when its body or its reply is.
  void note_size(std::size_t bytes) {
    if (bytes >= kLargeCallBytes) large_ = true;
  }

  void fail(const std::string& text) {
    done_ = true;
    respond(request_, 500, "Command Failed", g_bytes_new(text.data(), text.size()),
            {{"Cache-Control", "no-store"}, {"Content-Type", "text/plain; charset=utf-8"}, {kErrorHeader, "1"}});
  }

 private:
  WebKitURISchemeRequest* request_;
  std::shared_ptr<PageChannels> channels_;
  bool done_ = false;
  bool large_ = false;
};

// Read straight into the body's own storage, reserved once from the length the page states
// (WebKit's body stream cannot tell it): a body is up to tens of megabytes, and growing a buffer
// by copies costs more than the transfer. The statement is only a hint, capped; the stream's
// end decides. An unstated body (JSON arguments, mostly tens of bytes) starts small: each piece
// is zero-filled before the read, and a megabyte for every tiny call cost more than the call.
Bytes read_body(WebKitURISchemeRequest* request, std::size_t stated) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  constexpr std::size_t kMostReserved = 64 << 20;
  constexpr std::size_t kMostPiece = 1 << 20;
  constexpr std::size_t kFirstPiece = 4096;
  std::size_t piece = stated > 0 ? kMostPiece : kFirstPiece;
  // One byte more than stated: the body's end is seen in place.
  body.reserve(stated > 0 ? std::min(stated, kMostReserved) + 1 : kFirstPiece);
  std::size_t used = 0;
  for (;;) {
    std::size_t room = body.capacity() - used;
    body.resize(used + (room > 0 ? std::min(room, piece) : piece));
    gssize read = g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, nullptr);
    if (read <= 0) break;
    used += static_cast<std::size_t>(read);
    piece = std::min(piece * 2, kMostPiece);
  }
  body.resize(used);
  g_object_unref(stream);
  return body;
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// The call's request headers travel as one JSON object, percent-encoded so that any text
// fits in a header.
std::map<std::string, std::string> decode_call_headers(const std::string& encoded) {
  if (encoded.empty()) return {};
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return {};
  Json object = Json::parse(decoded, nullptr, false);
  g_free(decoded);
  return call_headers(object);
}

// A test build's fixed reply on the bridge's own path, answered before anything of the request
// is read: the floor a call is measured against (bench/bridge.js). Shaped like config's reply.
constexpr const char* kFixedReplyName = "__fixed_reply";
constexpr std::string_view kFixedReply =
    R"({"os":"linux","version":"0.1.0","apiBase":"https://mirelo.tv/api/studio/v1","dataDir":"/home/user/.local/share/tv.mirelo.studio","dev":false})";

}  // namespace

void Bridge::handle(WebKitURISchemeRequest* request, const std::string& name) {
  if (is_test_build() && name == kFixedReplyName) {
    respond(request, 200, "OK", g_bytes_new_static(kFixedReply.data(), kFixedReply.size()),
            {{"Cache-Control", "no-store"}, {"Content-Type", "application/json"}});
    return;
  }
  auto pending = std::make_shared<Pending>(request, channels_);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    pending->fail("the bridge takes POST requests only");
    return;
  }
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  std::size_t stated = 0;
  if (std::string length = header(request_headers, kBodyLength); !length.empty())
    stated = static_cast<std::size_t>(g_ascii_strtoull(length.c_str(), nullptr, 10));
  Bytes body = read_body(request, stated);
  pending->note_size(body.size());

  Call call;
  call.name = name;
  call.headers = decode_call_headers(header(request_headers, kCallHeaders));
  if (header(request_headers, "Content-Type").rfind("application/octet-stream", 0) == 0) {
    call.payload = std::move(body);
  } else if (body.empty()) {
    call.payload = Json::object();
  } else {
    Json arguments = Json::parse(body.begin(), body.end(), nullptr, false);
    if (arguments.is_discarded()) {
      pending->fail("invalid JSON arguments for command " + name);
      return;
    }
    call.payload = std::move(arguments);
  }
  call.channels = channels_;
  call.shell = shell_;
  call.reply = [pending](Reply reply) {
    if (on_main_thread()) {
      pending->finish(std::move(reply));
      return;
    }
    run_on_main([pending, reply = std::move(reply)]() mutable { pending->finish(std::move(reply)); });
  };

  App* app = app_();
  if (!app) {
    pending->fail("state not managed for field `app` on command `" + name + "`");
    return;
  }
  route_call(*app, std::move(call));
}

}  // namespace mirelo::shell
