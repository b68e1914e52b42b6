// Uploads. The page decides what goes where and judges every status; the host carries the bytes,
// keeps each request inside its allowed addresses, and stops it when the page cancels.
#include "commands/uploads.h"

#include "core/unique_fd.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// The exchange of put_bytes, from registration to the reply.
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

// Memory for a whole file, taken straight from the system in large pages where it can: a
// fresh buffer of hundreds of MiB otherwise costs one page fault per 4 KiB as it fills.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() {
    if (data_) munmap(data_, size_);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  bool allocate(std::uint64_t size) {
    size_ = static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    madvise(memory, size_, MADV_HUGEPAGE);  // a hint; ignored where large pages are off
    data_ = static_cast<char*>(memory);
    return true;
  }
  char* get() const { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A work-folder file read whole into memory by a thread of its own while the upload already
// sends the bytes that have arrived: on a large file the read and the network overlap instead
// of following one another. Once the file is read the thread registers the operation and
// relays its cancel to the request until the upload ends.
class FileSnapshot {
 public:
  struct Ending {
    bool cancel_arrived = false;
  };

  static Result<std::unique_ptr<FileSnapshot>> open(const std::string& path) {
    std::unique_ptr<FileSnapshot> file(new FileSnapshot());
    file->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd_ < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (fstat(file->fd_, &info) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
    file->size_ = static_cast<std::uint64_t>(info.st_size);
    if (!file->bytes_.allocate(file->size_)) return fail(std::strerror(errno));
    file->done_fd_ = eventfd(0, EFD_CLOEXEC);
    if (file->done_fd_ < 0) return fail(std::strerror(errno));
    return file;
  }

  ~FileSnapshot() {
    finish();
    if (fd_ >= 0) close(fd_);
    if (done_fd_ >= 0) close(done_fd_);
  }
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;

  std::uint64_t size() const { return size_; }

  void start(App& app, std::string op_id, CancelSender relay) {
    worker_ = std::thread([this, &app, op_id = std::move(op_id), relay = std::move(relay)]() mutable {
      if (read_all()) relay_cancel(app, op_id, std::move(relay));
    });
  }

  // The body's bytes from `offset`, as soon as they have been read.
  Result<std::size_t> copy(std::uint64_t offset, char* out, std::size_t size) {
    std::unique_lock lock(mutex_);
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, size_);
    arrived_.wait(lock, [&] { return filled_ >= end || error_ || stopped_; });
    if (filled_ < end) return fail(error_ ? *error_ : std::string(kCancelled));
    std::memcpy(out, bytes_.get() + offset, static_cast<std::size_t>(end - offset));
    return static_cast<std::size_t>(end - offset);
  }

  // The upload has ended: stop reading, take the operation out, and say whether a cancel came.
  Ending finish() {
    if (!worker_.joinable()) return ending_;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(done_fd_, &one, sizeof one);
    worker_.join();
    return ending_;
  }

 private:
  FileSnapshot() = default;

  bool read_all() {
    constexpr std::size_t kPiece = 1 << 20;
    for (;;) {
      std::uint64_t at;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        at = filled_;
      }
      if (at == size_) return true;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - at));
      ssize_t n = pread(fd_, bytes_.get() + at, want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        error_ = n < 0 ? std::strerror(errno) : kFileChanged;
        arrived_.notify_all();
        return false;
      }
      filled_ += static_cast<std::uint64_t>(n);
      arrived_.notify_all();
    }
  }

  void relay_cancel(App& app, const std::string& op_id, CancelSender relay) {
    OperationScope operation(app, op_id);
    const CancelReceiver& receiver = operation.receiver();
    bool watching = receiver.fd() >= 0;
    for (;;) {
      pollfd fds[2] = {{done_fd_, POLLIN, 0}, {watching ? receiver.fd() : -1, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      auto state = receiver.state();
      if (state == CancelReceiver::State::Cancelled) {
        ending_.cancel_arrived = true;
        relay.send();
        watching = false;
      } else if (state == CancelReceiver::State::Closed && watching) {
        CancelSender closed = std::move(relay);  // the request is no longer cancellable
        watching = false;
      }
      if (fds[0].revents & POLLIN) break;
    }
  }

  int fd_ = -1;
  int done_fd_ = -1;
  std::uint64_t size_ = 0;
  PageBuffer bytes_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t filled_ = 0;
  std::optional<std::string> error_;
  bool stopped_ = false;
  Ending ending_;
  std::thread worker_;
};

// ---- object storage ----

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

Result<std::string> url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = curl_url_get(url, which, &raw, 0);
  CurlText text(raw);
  if (code == CURLUE_NO_HOST && which == CURLUPART_HOST) return std::string();
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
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
  auto file = FileSnapshot::open(*path);
  if (!file) return fail(file.error());
  auto request = upload_request(app, url, headers);
  if (!request) return fail(request.error());
  request->timeout = app.settings.upload_timeout;
  FileSnapshot& snapshot = **file;
  request->body = StreamBody{snapshot.size(), [&snapshot](std::uint64_t offset, char* out, std::size_t size) {
                               return snapshot.copy(offset, out, size);
                             }};

  // The request starts while the file is still being read, and listens to a relay that the
  // operation feeds only once the whole file is in memory: until then the call is not
  // registered, and a cancel sent meanwhile is lost, as for any operation not yet registered.
  auto [relay, relay_receiver] = make_cancel_signal();
  request->cancel = &relay_receiver;
  snapshot.start(app, op_id, std::move(relay));
  RequestOutcome outcome = send_request(app, *request);
  const FileSnapshot::Ending ending = snapshot.finish();
  if (!outcome.ok()) return fail(service_error_text(*outcome.error));
  if (ending.cancel_arrived && coin_flip()) return fail(kCancelled);  // both ready: a fair race
  return http_reply(outcome.response);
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
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  auto path = url_part(parsed.get(), CURLUPART_PATH);
  auto whole = url_part(parsed.get(), CURLUPART_URL);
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
