// Uploads. The page decides what goes where and judges every status; the host carries the bytes,
// keeps each request inside its allowed addresses, and stops it when the page cancels.
#include "commands/uploads.h"

#include "core/unique_fd.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "commands/files.h"
#include "commands/pickers.h"
#include "core/app.h"
#include "core/operations.h"
#include "net/request.h"

namespace mirelo {

namespace {

bool plain_header_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

Result<TextMap> parse_upload_headers(const std::string& text) {
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  if (!parsed.is_object()) return fail(json_type_mismatch(parsed, "a map"));
  TextMap headers;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return fail(json_type_mismatch(value, "a string"));
    headers.emplace_back(name, value.get<std::string>());
  }
  return headers;
}

Result<Bytes> bytes_from_json(const Json& body) {
  if (!body.is_array()) return fail(json_type_mismatch(body, "a sequence"));
  Bytes bytes;
  bytes.reserve(body.size());
  for (const auto& item : body) {
    if (!item.is_number_integer()) return fail(json_type_mismatch(item, "u8"));  // unsigned counts as integer
    if (item.is_number_unsigned() ? item.get<std::uint64_t>() > 255
                                  : (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255))
      return fail("invalid value: " + describe_json(item) + ", expected u8");
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return bytes;
}

// The exchange of put_file and put_bytes, from registration to the reply.
Result<Json> send_upload(App& app, HttpRequest request, const std::string& op_id) {
  request.timeout = app.settings.upload_timeout;
  OperationScope operation(app, op_id);
  request.cancel = &operation.receiver();
  RequestOutcome outcome = send_request(app, request);
  if (!outcome.ok()) return fail(service_error_text(*outcome.error));
  if (operation.cancel_wins_at_finish()) return fail(kCancelled);
  return http_reply(outcome.response);
}

// Builds the service request and checks its headers before anything is registered or sent: a
// header that cannot go out is the page's mistake, not a lost connection.
Result<HttpRequest> upload_request(const App& app, const std::string& url, const TextMap& headers) {
  auto request = service_request(app, "PUT", url, headers);
  if (!request) return request;
  if (auto bad = check_headers(headers)) return fail(*bad);
  return request;
}

// A work-folder file sent as it lies on disk, read piece by piece straight into the client's
// send buffer as the request goes out. Reading the whole file into a fresh buffer first cost
// more than the network itself on large files: every page of that buffer is faulted in and
// zeroed by the system, then copied twice. The length is fixed when the file is opened; a file
// that shrinks meanwhile ends the upload with kFileChanged, a failed read with its system text.
class FileBody {
 public:
  static Result<FileBody> open(const std::string& path) {
    FileBody file;
    file.fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd_.get() < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (fstat(file.fd_.get(), &info) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    // The whole file is read once, front to back.
    posix_fadvise(file.fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
  }

  // A body that reads from this file; the file must outlive the request.
  StreamBody body() const {
    const int fd = fd_.get();
    return StreamBody{size_, [fd](std::uint64_t offset, char* out, std::size_t size) -> Result<std::size_t> {
                        for (;;) {
                          ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
                          if (n < 0 && errno == EINTR) continue;
                          if (n < 0) return fail(std::strerror(errno));
                          if (n == 0 && size > 0) return fail(kFileChanged);
                          return static_cast<std::size_t>(n);
                        }
                      }};
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// ---- object storage ----

Result<std::string> url_part(const CurlLibrary& curl, CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = curl.url_get(url, which, &raw, 0);
  CurlText text(raw, {&curl});
  if (code == CURLUE_NO_HOST && which == CURLUPART_HOST) return std::string();
  if (code != CURLUE_OK) return fail(curl.url_strerror(code));
  return std::string(raw ? raw : "");
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The address's query is its signature: it must never reach a text the page may show or keep.
std::string without_query(std::string text, const std::string& url) {
  std::size_t mark = url.find('?');
  if (mark == std::string::npos || mark + 1 >= url.size()) return text;
  std::string query = url.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  if (query.empty()) return text;
  for (std::size_t at; (at = text.find(query)) != std::string::npos;) text.replace(at, query.size(), "…");
  return text;
}

struct RangeRead {
  bool cancelled = false;
  Bytes bytes;
};

// Exactly `length` bytes from `offset`, in pieces so that a cancel also stops a slow read.
Result<RangeRead> read_range(const std::string& path, std::uint64_t offset, std::uint64_t length,
                             const CancelReceiver& cancel) {
  constexpr std::size_t kPiece = 8 << 20;
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(std::strerror(errno));
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(std::strerror(EINVAL));
  if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(std::strerror(errno));
  RangeRead range;
  range.bytes.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < range.bytes.size()) {
    if (cancel.cancelled()) {
      range.cancelled = true;
      return range;
    }
    std::size_t want = std::min(kPiece, range.bytes.size() - done);
    ssize_t n = read(file.get(), range.bytes.data() + done, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(kOriginalChanged);  // the file ended early, or a read failed
    done += static_cast<std::size_t>(n);
  }
  return range;
}

Result<Json> transfer_part(App& app, const std::string& address, const std::string& file_path,
                           std::uint64_t offset, std::uint64_t length, const OperationScope& operation) {
  auto range = read_range(file_path, offset, length, operation.receiver());
  if (!range) return fail(range.error());
  if (range->cancelled) return fail(kCancelled);

  HttpRequest request;
  request.method = "PUT";
  request.url = address;  // the signature travels in the address; no headers of our own
  request.body = MemoryBody::of(range->bytes);
  request.timeout = app.settings.part_timeout;
  request.cancel = &operation.receiver();
  request.read_body = false;  // the answer is the head's status and etag
  RequestOutcome outcome = send_request(app, request);
  if (!outcome.ok()) {
    const RequestError& error = *outcome.error;
    if (error.kind == RequestFailure::NoHead) return fail(kNoStorageConnection + error.text);
    return fail(error.text);
  }
  if (operation.cancel_wins_at_finish()) return fail(kCancelled);
  Json reply = Json::object();
  reply["status"] = outcome.response.status;
  reply["etag"] = outcome.response.etag ? Json(*outcome.response.etag) : Json(nullptr);
  return reply;
}

}  // namespace

Result<Json> put_file(App& app, const std::string& url, const std::string& file_path,
                      const TextMap& headers, const std::string& op_id) {
  auto path = work_path(app, file_path);
  if (!path) return fail(path.error());
  auto file = FileBody::open(*path);
  if (!file) return fail(file.error());
  auto request = upload_request(app, url, headers);
  if (!request) return fail(request.error());
  request->body = file->body();
  return send_upload(app, std::move(*request), op_id);
}

Result<Json> put_bytes(App& app, const std::map<std::string, std::string>& call_headers,
                       const std::variant<Json, Bytes>& payload) {
  std::string values[3];
  const char* names[3] = {"x-url", "x-op-id", "x-headers"};
  for (int i = 0; i < 3; ++i) {
    auto found = call_headers.find(names[i]);
    if (found == call_headers.end() || !plain_header_text(found->second)) return fail(kMissingUploadData);
    values[i] = found->second;
  }
  const std::string& url = values[0];
  const std::string& op_id = values[1];
  auto headers = parse_upload_headers(values[2]);
  if (!headers) return fail(headers.error());

  Bytes from_json;
  const Bytes* body = std::get_if<Bytes>(&payload);
  if (!body) {
    auto read = bytes_from_json(std::get<Json>(payload));
    if (!read) return fail(read.error());
    from_json = std::move(*read);
    body = &from_json;
  }
  if (body->size() > kPutBytesLimit) return fail(kTooLarge);

  auto request = upload_request(app, url, *headers);
  if (!request) return fail(request.error());
  request->body = MemoryBody::of(*body);
  return send_upload(app, std::move(*request), op_id);
}

Result<std::string> original_upload_url(const App& app, const std::string& url) {
  if (has_nul(url)) return fail(kNulText);
  // The address is read with libcurl's own parser, as the request will read it.
  if (const std::string* unavailable = app.http_client->unavailable()) return fail(*unavailable);
  const CurlLibrary& curl = app.http_client->curl();
  CurlUrl parsed(curl.url(), {&curl});
  if (!parsed) return fail(curl.url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode code = curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl.url_strerror(code));
  auto scheme = url_part(curl, parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(curl, parsed.get(), CURLUPART_HOST);
  auto path = url_part(curl, parsed.get(), CURLUPART_PATH);
  auto whole = url_part(curl, parsed.get(), CURLUPART_URL);
  for (const auto* part : {&scheme, &host, &path, &whole})
    if (!*part) return fail(part->error());
  const std::string domain = "." + lower(app.settings.storage_domain);
  bool allowed = lower(*scheme) == "https" && app.settings.storage_domain.size() > 0 &&
                 lower(*host).size() > domain.size() && ends_with(lower(*host), domain) &&
                 path->find("/originals/") != std::string::npos;
  if (!allowed) return fail(kOriginalAddressRefused);
  return *whole;
}

Result<Json> put_part(App& app, const std::string& url, const std::string& file_path, std::uint64_t offset,
                      std::uint64_t length, const std::string& op_id) {
  auto address = original_upload_url(app, url);
  if (!address) return fail(without_query(address.error(), url));
  auto extension = path_extension(file_path);
  // The same eleven as the video picker offers, in any letter case.
  const auto& allowed = video_extensions();
  bool extension_ok =
      extension && std::find(allowed.begin(), allowed.end(), lower(*extension)) != allowed.end();
  if (!extension_ok || length < 1 || length > kPartLimit) return fail(kInvalidPart);
  if (has_nul(file_path)) return fail(kNulText);

  OperationScope operation(app, op_id);
  auto reply = transfer_part(app, *address, file_path, offset, length, operation);
  if (!reply) return fail(without_query(without_query(reply.error(), url), *address));
  return reply;
}

Reply run_put_file(Context& c) {
  return to_reply(put_file(c.app, c.args.text("url"), c.args.text("filePath"), c.args.text_map("headers"),
                           c.args.text("opId")));
}

Reply run_put_bytes(Context& c) { return to_reply(put_bytes(c.app, c.call.headers, c.call.payload)); }

Reply run_put_part(Context& c) {
  return to_reply(put_part(c.app, c.args.text("url"), c.args.text("filePath"), c.args.number("offset"),
                           c.args.number("length"), c.args.text("opId")));
}

}  // namespace mirelo
