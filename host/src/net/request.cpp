#include "net/request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/app.h"
#include "core/text.h"

namespace mirelo {

namespace {

bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The client resolves "." and ".." segments before sending, so a url that passes the prefix
// test could still leave the API's path while carrying the page's bearer token.
bool path_escapes(std::string_view rest) {
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    std::string decoded = percent_decode(segment);
    if (decoded == "." || decoded == ".." || decoded.find('\\') != std::string::npos) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// ---- libcurl plumbing ----

// A multi handle of the client for the length of one exchange; handed back (with the
// connections it keeps open) on every way out.
class MultiLease {
 public:
  explicit MultiLease(const HttpClient& client) : client_(client), multi_(client.take_multi()) {}
  ~MultiLease() { client_.give_back(std::move(multi_)); }
  MultiLease(const MultiLease&) = delete;
  MultiLease& operator=(const MultiLease&) = delete;
  CURLM* get() const { return multi_.get(); }
  explicit operator bool() const { return multi_ != nullptr; }

 private:
  const HttpClient& client_;
  CurlMulti multi_;
};

struct Exchange {
  const HttpRequest* request = nullptr;
  // Body source state.
  std::uint64_t position = 0;
  std::string source_error;
  // Reply state, per response (a 1xx interim reply starts over).
  bool head_done = false;
  bool interim = false;
  bool etag_seen = false;
  std::optional<std::string> etag;
  std::string body;
  bool stopped_at_head = false;  // the final head arrived and the body was not wanted
  bool too_large = false;        // the body went past the request's limit
  // Attempts to send the request; a second one is libcurl resending it on a fresh connection.
  int attempts = 0;
  bool resend_refused = false;
};

std::uint64_t body_length(const RequestBody& body) {
  if (const auto* memory = std::get_if<MemoryBody>(&body)) return memory->size;
  if (const auto* stream = std::get_if<StreamBody>(&body)) return stream->length;
  return 0;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const RequestBody& body = x->request->body;
  const std::uint64_t length = body_length(body);
  if (x->position >= length) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, length - x->position));
  if (const auto* memory = std::get_if<MemoryBody>(&body)) {
    std::memcpy(buffer, memory->data + x->position, want);
    x->position += want;
    return want;
  }
  const auto& stream = std::get<StreamBody>(body);
  auto got = stream.read(x->position, buffer, want);
  if (!got) {
    x->source_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  std::size_t n = std::min(*got, want);
  x->position += n;
  return n;
}

int seek_body(void* user, curl_off_t offset, int origin) {
  auto* x = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > body_length(x->request->body))
    return CURL_SEEKFUNC_CANTSEEK;
  x->position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t limit = x->request->body_limit;
  if (limit && size * count > limit - x->body.size()) {
    x->too_large = true;
    return 0;  // a short count ends the transfer here
  }
  x->body.append(data, size * count);
  return size * count;
}

std::string_view trim_ows(std::string_view text) {
  const char* blank = " \t\r\n";
  std::size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blank);
  return text.substr(first, last - first + 1);
}

size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an earlier interim reply's headers do not count.
    x->head_done = false;
    x->etag_seen = false;
    x->etag.reset();
    std::size_t space = line.find(' ');
    x->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return line.size();
  }
  if (trim_ows(line).empty()) {
    // End of a head; a 1xx head is interim and the final one follows.
    if (!x->interim) {
      x->head_done = true;
      if (!x->request->read_body) {
        // Ends the exchange here: a short count makes libcurl stop without reading on.
        x->stopped_at_head = true;
        return 0;
      }
    }
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && !x->etag_seen && equals_ci(line.substr(0, colon), "etag")) {
    x->etag_seen = true;
    std::string_view value = trim_ows(line.substr(colon + 1));
    bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (visible) x->etag = std::string(value);
  }
  return line.size();
}

// Called before each attempt to send the request. libcurl makes a second attempt on its own when
// a reused connection broke before any reply byte; the service may have acted on the first one
// already, so a request with a body is never sent twice: the caller gets a lost connection and
// decides by its own rules.
int before_sending(void* user, char*, char*, int, int) {
  auto* x = static_cast<Exchange*>(user);
  if (++x->attempts == 1) return CURL_PREREQFUNC_OK;
  x->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

int on_transfer(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  auto* x = static_cast<Exchange*>(user);
  auto u = [](curl_off_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{0}; };
  x->request->on_progress(TransferProgress{u(ul_now), u(ul_total), u(dl_now), u(dl_total)});
  return 0;
}

RequestOutcome failure(RequestFailure kind, std::string text, std::uint16_t status = 0) {
  RequestOutcome out;
  out.error = RequestError{kind, std::move(text), status};
  return out;
}

}  // namespace

bool plain_url(const std::string& url) {
  return std::none_of(url.begin(), url.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
}

bool valid_method(const std::string& method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool framing_header(const std::string& name) {
  static constexpr const char* kFraming[] = {"content-length", "transfer-encoding", "connection", "host",
                                             "upgrade",        "te",                "trailer",    "keep-alive"};
  for (const char* framing : kFraming)
    if (equals_ci(name, framing)) return true;
  return name.size() >= 6 && equals_ci(std::string_view(name).substr(0, 6), "proxy-");
}

std::optional<std::string> check_headers(const TextMap& headers) {
  for (const auto& [name, value] : headers) {
    bool printable = valid_method(name);  // a header name is a token too
    bool value_ok = std::all_of(value.begin(), value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
    if (printable && value_ok && !framing_header(name)) continue;
    if (printable) return std::string(kInvalidHeader) + ": " + name;
    return std::string(kInvalidHeader);
  }
  return std::nullopt;
}

RequestOutcome send_request(App& app, const HttpRequest& request) {
  if (auto bad = check_headers(request.headers)) return failure(RequestFailure::Invalid, *bad);
  if (has_nul(request.url) || has_nul(request.method)) return failure(RequestFailure::Invalid, kNulText);
  if (!plain_url(request.url)) return failure(RequestFailure::Invalid, kInvalidAddress);
  if (request.cancel && request.cancel->cancelled()) return failure(RequestFailure::Cancelled, kCancelled);

  if (const std::string* missing = app.http_client->unavailable()) return failure(RequestFailure::NoHead, *missing);
  const CurlLibrary& curl = app.http_client->curl();
  CurlEasy easy = app.http_client->new_request(request.url);
  if (!easy) return failure(RequestFailure::NoHead, "no se pudo crear la solicitud HTTP");
  CURL* h = easy.get();

  Exchange x;
  x.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  // Headers exactly as given; switch off the ones libcurl would add by itself.
  curl_slist* list = nullptr;
  bool has_accept = false, has_type = false, has_expect = false;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value ("Name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl.slist_append(list, line.c_str());
    has_accept = has_accept || equals_ci(name, "accept");
    has_type = has_type || equals_ci(name, "content-type");
    has_expect = has_expect || equals_ci(name, "expect");
  }
  if (!has_accept) list = curl.slist_append(list, "Accept:");
  if (!has_type) list = curl.slist_append(list, "Content-Type:");
  if (!has_expect) list = curl.slist_append(list, "Expect:");
  CurlSlist header_list(list, {&curl});
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  const bool has_body = !std::holds_alternative<NoBody>(request.body);
  if (request.method == "HEAD" && !has_body) {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || has_body) {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_body) {
    curl.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length(request.body)));
    curl.easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
    curl.easy_setopt(h, CURLOPT_READDATA, &x);
    curl.easy_setopt(h, CURLOPT_SEEKFUNCTION, &seek_body);
    curl.easy_setopt(h, CURLOPT_SEEKDATA, &x);
    // Such a request is never sent twice (before_sending), so it must not go out on a
    // connection the server may be closing as it arrives: servers drop idle connections after
    // a few seconds (5 s is common), and a request crossing the server's close would fail.
    curl.easy_setopt(h, CURLOPT_MAXAGE_CONN, kBodyReuseIdleSeconds);
    curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_sending);
    curl.easy_setopt(h, CURLOPT_PREREQDATA, &x);
  }
  // A proxy's CONNECT reply is not the service's head.
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // A stated length above the limit fails at the head, before any of the body is read.
  if (request.body_limit)
    curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
  if (request.on_progress) {
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  }

  // The multi interface lets the wait also watch the cancel signal's descriptor, so a cancel
  // drops the request in flight without waiting for the network.
  MultiLease multi(*app.http_client);
  if (!multi) return failure(RequestFailure::NoHead, "no se pudo crear la solicitud HTTP");
  const HttpClient::TransferEnd end = app.http_client->transfer(multi.get(), h, request.cancel);
  if (end.kind == HttpClient::TransferEnd::Kind::Failed) return failure(RequestFailure::NoHead, end.text);
  if (end.kind == HttpClient::TransferEnd::Kind::Cancelled) return failure(RequestFailure::Cancelled, kCancelled);
  const CURLcode code = end.code;

  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool head = x.head_done;
  if (code != CURLE_OK && !x.stopped_at_head) {
    if (!x.source_error.empty()) return failure(RequestFailure::Source, x.source_error);
    if (x.resend_refused) return failure(RequestFailure::NoHead, kConnectionBroke);
    if (x.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return failure(RequestFailure::Body, kReplyTooLarge, static_cast<std::uint16_t>(status));
    std::string text = error_buffer[0] ? error_buffer : curl.easy_strerror(code);
    if (head) return failure(RequestFailure::Body, text, static_cast<std::uint16_t>(status));
    return failure(RequestFailure::NoHead, text);
  }
  RequestOutcome out;
  out.response.status = static_cast<std::uint16_t>(status);
  out.response.body = std::move(x.body);
  out.response.etag = std::move(x.etag);
  return out;
}

Result<HttpRequest> service_request(const App& app, const std::string& method, const std::string& url,
                                    const TextMap& headers) {
  const std::string prefix = app.api_base + "/";
  if (url.size() < prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return fail(kAddressRefused);
  if (path_escapes(std::string_view(url).substr(prefix.size()))) return fail(kAddressRefused);
  if (has_nul(url)) return fail(kNulText);
  if (!plain_url(url)) return fail(kInvalidAddress);
  if (!valid_method(method)) return fail(kInvalidMethod);
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  request.timeout = app.settings.request_timeout;
  request.body_limit = kServiceBodyLimit;
  return request;
}

std::string service_error_text(const RequestError& error) {
  if (error.kind == RequestFailure::NoHead) return kNoConnection + error.text;
  return error.text;
}

Json http_reply(const Response& response) {
  Json reply = Json::object();
  reply["status"] = response.status;
  reply["body"] = to_valid_utf8(response.body);
  reply["etag"] = response.etag ? Json(*response.etag) : Json(nullptr);
  return reply;
}

}  // namespace mirelo
