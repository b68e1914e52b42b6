// download_model: the speech model from its fixed public address, streamed to a partial file,
// verified, then renamed into place in one step so the engine never sees half a model.
#include "commands/model.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "commands/commands.h"
#include "core/app.h"
#include "core/operations.h"
#include "core/unique_fd.h"
#include "net/http_client.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

bool https_address(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  const char* blank = " \t\r\n";
  std::size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// A Location, possibly relative, made absolute against the address that sent it; empty when it
// cannot be understood.
std::string resolve_address(const CurlLibrary& curl, const std::string& base, const std::string& location) {
  CurlUrl address(curl.url(), {&curl});
  if (!address || curl.url_set(address.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl.url_set(address.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};
  char* raw = nullptr;
  CURLUcode code = curl.url_get(address.get(), CURLUPART_URL, &raw, 0);
  CurlText whole(raw, {&curl});
  if (code != CURLUE_OK || !whole) return {};
  return whole.get();
}

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool lower_hex40(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One GET of the download, followed through its redirects by hand: libcurl's own following
// would turn a refused redirect into an error of its own instead of the redirect's status.
struct Hop {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  const fs::path* partial = nullptr;
  const Channel* progress = nullptr;
  // The final head of this reply has arrived; its status.
  bool head_done = false;
  long status = 0;
  // A reply that is not 2xx ends at its head: its body is not ours to read.
  bool stopped_at_head = false;
  std::string location;  // the Location header of this reply, as sent
  // Our own failure inside a callback (file, size cap); ends the transfer.
  std::optional<std::string> error;
  UniqueFd file;
  std::uint64_t total = kModelAssumedSize;
  std::uint64_t count = 0;
  std::uint64_t last_percent = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    hop->head_done = false;
    hop->location.clear();
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    static constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size() &&
        std::equal(kLocation.begin(), kLocation.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      hop->location = std::string(trim(line.substr(kLocation.size())));
    return length;
  }
  long status = 0;
  hop->curl->easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim head; the final one follows
  hop->head_done = true;
  hop->status = status;
  if (status > 299) {
    hop->stopped_at_head = true;
    return 0;
  }
  curl_off_t stated = -1;
  hop->curl->easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
  if (stated >= 0) hop->total = std::max<std::uint64_t>(static_cast<std::uint64_t>(stated), 1);
  hop->file.reset(::open(hop->partial->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!hop->file) {
    hop->error = system_text(errno);
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t length = size * count;
  hop->count += length;
  if (hop->count > kModelSizeCap) {
    hop->error = kModelTooLarge;
    return 0;
  }
  for (std::size_t done = 0; done < length;) {
    ssize_t wrote = ::write(hop->file.get(), data + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      hop->error = system_text(errno);
      return 0;
    }
    done += static_cast<std::size_t>(wrote);
  }
  const std::uint64_t percent = hop->count * 100 / hop->total;
  if (percent != hop->last_percent) {
    hop->last_percent = percent;
    double fraction = static_cast<double>(hop->count) / static_cast<double>(hop->total);
    hop->progress->send(Json(std::min(fraction, 1.0)));
  }
  return length;
}

// What one exchange ended with.
struct HopEnd {
  std::optional<std::string> error;   // the task's error text
  std::optional<std::string> follow;  // the address to go to next
};

HopEnd run_hop(const HttpClient& client, CURLM* multi, const std::string& url, Hop& hop,
               const CancelReceiver& cancel) {
  const CurlLibrary& curl = client.curl();
  CurlEasy easy = client.new_request(url);
  if (!easy) return {kModelNoConnection + std::string("no se pudo crear la solicitud HTTP"), {}};
  CURL* h = easy.get();
  hop.curl = &curl;
  hop.easy = h;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(h, CURLOPT_USERAGENT, nullptr);  // this client sends no User-Agent
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &hop);

  const HttpClient::TransferEnd end = client.transfer(multi, h, &cancel);
  if (end.kind == HttpClient::TransferEnd::Kind::Failed) return {kModelNoConnection + end.text, {}};
  if (end.kind == HttpClient::TransferEnd::Kind::Cancelled) return {kCancelled, {}};
  const CURLcode code = end.code;

  if (hop.error) return {hop.error, {}};
  if (hop.stopped_at_head) {
    if (redirect_status(hop.status) && !hop.location.empty()) {
      std::string next = resolve_address(curl, url, hop.location);
      if (https_address(next)) return {{}, next};
    }
    return {kModelServerAnswered + std::to_string(hop.status), {}};
  }
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl.easy_strerror(code);
    return {kModelNoConnection + text, {}};
  }
  return {};
}

// Steps 1 to 10 of one download; any error leaves the partial file for the caller to remove.
Result<Json> download_task(App& app, const fs::path& target, const fs::path& partial, const Channel& on_progress,
                           const CancelReceiver& cancel) {
  auto client = HttpClient::create(app.settings, read_proxy_environment(), app.http_client->opener());
  if (!client) return fail(client.error());
  // libcurl missing, say: the same text as every other request gives.
  if (const std::string* unavailable = (*client)->unavailable()) return fail(*unavailable);
  CurlMulti multi = (*client)->take_multi();
  if (!multi) return fail("no se pudo crear el cliente HTTP");

  std::string url = app.settings.model_url;
  Hop hop;
  for (int visited = 1;; ++visited) {
    hop = Hop{};
    hop.partial = &partial;
    hop.progress = &on_progress;
    HopEnd end = run_hop(**client, multi.get(), url, hop, cancel);
    if (end.error) return fail(*end.error);
    if (!end.follow) break;
    // A refused redirect is the answer itself.
    if (visited >= kModelMaxAddresses) return fail(kModelServerAnswered + std::to_string(hop.status));
    url = *end.follow;
  }
  if (hop.file.close_now() != 0) return fail(system_text(errno));
  multi.reset();  // the connection closes before the checks

  auto digest = sha1_file(partial);
  if (!digest) return fail(digest.error());
  if (cancel.cancelled()) return fail(kCancelled);
  const std::string& expected = app.settings.model_sha1;
  if (expected.size() != 40 || *digest != expected) return fail(kModelDamaged);
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) return fail(error.message());
  return Json(nullptr);
}

}  // namespace

fs::path speech_model_path(const App& app) { return app.data_dir / "models" / "ggml-base.bin"; }

fs::path speech_model_partial_path(const App& app) {
  return fs::path(speech_model_path(app)).replace_extension("part");
}

Result<std::string> sha1_file(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(system_text(errno));
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA1), &g_checksum_free);
  std::vector<guchar> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(system_text(errno));
    if (got == 0) break;
    g_checksum_update(sum.get(), buffer.data(), got);
  }
  const gchar* hex = g_checksum_get_string(sum.get());
  std::string digest = hex ? hex : "";
  if (!lower_hex40(digest)) return fail(kModelUnverified);
  return digest;
}

Result<Json> download_model(App& app, const Channel& on_progress, const std::string& op_id) {
  const fs::path target = speech_model_path(app);
  const fs::path partial = speech_model_partial_path(app);
  const fs::path folder = target.parent_path();
  if (folder.empty()) return fail(kNoFolder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());

  Result<Json> result = Json(nullptr);
  {
    OperationScope operation(app, op_id);
    result = download_task(app, target, partial, on_progress, operation.receiver());
  }  // the operation's entry goes before the clean-up below
  if (!result) fs::remove(partial, error);
  return result;
}

Reply run_download_model(Context& c) {
  return to_reply(download_model(c.app, c.args.channel("onProgress"), c.args.text("opId")));
}

}  // namespace mirelo
