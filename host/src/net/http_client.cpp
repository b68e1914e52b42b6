/*
 * One client per App. create only records settings, roots, resolve entries and proxies. On the
 * first use, unavailable()'s call_once opens libcurl and makes the share object (DNS cache and TLS
 * sessions, guarded by one mutex per kind) and the resolve list. Each exchange builds an easy
 * handle with new_request, takes a pooled multi handle, runs transfer on both and gives the multi
 * handle back. The destructor empties the pool before the share object goes.
 */
#include "net/http_client.h"

#include <cstdlib>

#include "core/operations.h"

namespace mirelo {

// Symbols linked into the executable that bound the bundle; its length is their difference.
extern "C" const char mirelo_ca_bundle[];
extern "C" const char mirelo_ca_bundle_end[];

std::string_view compiled_ca_bundle() {
  return std::string_view(mirelo_ca_bundle, static_cast<std::size_t>(mirelo_ca_bundle_end - mirelo_ca_bundle));
}

namespace {
// The first variable set to a non-empty value wins, so with http_proxy empty and HTTP_PROXY set,
// HTTP_PROXY is used.
std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

bool starts_with_ci(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}
}  // namespace

ProxyEnvironment read_proxy_environment() {
  // libcurl on its own ignores upper-case HTTP_PROXY; read every variable here instead and give
  // libcurl the answer, so nothing else of the environment is consulted.
  ProxyEnvironment env;
  std::string all = first_env({"all_proxy", "ALL_PROXY"});
  env.http = first_env({"http_proxy", "HTTP_PROXY"});
  if (env.http.empty()) env.http = all;
  env.https = first_env({"https_proxy", "HTTPS_PROXY"});
  if (env.https.empty()) env.https = all;
  env.no_proxy = first_env({"no_proxy", "NO_PROXY"});
  return env;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(const Settings& settings, ProxyEnvironment proxies,
                                                       LibraryOpener open) {
  // Only the default opener is checked, and only if it has already run: this never opens libcurl
  // itself.
  if (open == &curl_library)
    if (const CurlLibrary* known = curl_library_if_opened(); known && !known->ok()) return fail(known->error());
  std::unique_ptr<HttpClient> client(new HttpClient());
  client->open_ = open;
  client->ca_bundle_ = std::string(compiled_ca_bundle());
  // The newline keeps the extra PEM's first line from joining the compiled bundle's last line.
  if (!settings.extra_ca_pem.empty()) client->ca_bundle_ += "\n" + settings.extra_ca_pem;
  client->resolve_entries_ = settings.resolve;
  client->connect_timeout_ms_ = static_cast<long>(settings.connect_timeout.count());
  client->proxies_ = std::move(proxies);
  return client;
}

// Runs once, through unavailable(). library_ is set before any check, so curl() refers to the
// table even after a failure. Each failure leaves its text in unavailable_, which every later call
// returns.
void HttpClient::open() const {
  const CurlLibrary& curl = open_();
  library_ = &curl;
  if (!curl.ok()) {
    unavailable_ = curl.error();
    return;
  }
  share_ = curl.share_init();
  if (!share_) {
    unavailable_ = "no se pudo crear el cliente HTTP";
    return;
  }
  // The callbacks get this object as user data and pick the mutex by the kind of data.
  curl.share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock);
  curl.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock);
  curl.share_setopt(share_, CURLSHOPT_USERDATA, this);
  // Not the connection cache: it is unsafe across threads (see take_multi).
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    CURLSHcode code = curl.share_setopt(share_, CURLSHOPT_SHARE, data);
    if (code != CURLSHE_OK) {
      unavailable_ = curl.share_strerror(code);
      return;
    }
  }
  curl_slist* list = nullptr;
  for (const auto& entry : resolve_entries_) list = curl.slist_append(list, entry.c_str());
  // With no resolve entries the list stays null, and new_request then leaves CURLOPT_RESOLVE
  // unset.
  resolve_ = CurlSlist(list, {&curl});
}

const std::string* HttpClient::unavailable() const {
  // Callers racing on the first use wait for open() to finish. unavailable_ is written only inside
  // it, so later reads need no lock.
  std::call_once(opened_, [this] { open(); });
  return unavailable_.empty() ? nullptr : &unavailable_;
}

HttpClient::~HttpClient() {
  idle_multis_.clear();  // their connections close before the share goes
  if (share_) library_->share_cleanup(share_);
}

CurlMulti HttpClient::take_multi() const {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_multis_.empty()) {
      CurlMulti multi = std::move(idle_multis_.back());
      idle_multis_.pop_back();
      return multi;
    }
  }
  if (unavailable()) return nullptr;
  CurlMulti multi(library_->multi_init(), {library_});
  // Caps the connections this multi handle keeps open at four.
  if (multi) library_->multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 4L);
  return multi;
}

void HttpClient::give_back(CurlMulti multi) const {
  // At most eight idle handles are kept; a handle handed back beyond that is freed by its deleter.
  constexpr std::size_t kMaxIdle = 8;
  if (!multi) return;
  std::lock_guard lock(idle_mutex_);
  if (idle_multis_.size() < kMaxIdle) idle_multis_.push_back(std::move(multi));
}

// Every access is taken as exclusive, whatever libcurl asks for.
void HttpClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient*>(user)->share_locks_[data].lock();
}
void HttpClient::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient*>(user)->share_locks_[data].unlock();
}

HttpClient::TransferEnd HttpClient::transfer(CURLM* multi, CURL* easy, const CancelReceiver* cancel) const {
  const CurlLibrary& curl = *library_;
  auto failed = [&](CURLMcode code) {
    return TransferEnd{TransferEnd::Kind::Failed, CURLE_OK, curl.multi_strerror(code)};
  };
  // If adding fails, nothing is attached, so no Detach is needed.
  if (CURLMcode added = curl.multi_add_handle(multi, easy); added != CURLM_OK) return failed(added);
  // The handle leaves the multi handle however the transfer ends, so both can be used again.
  struct Detach {
    const CurlLibrary& curl;
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl.multi_remove_handle(multi, easy); }
  } detach{curl, multi, easy};

  bool watch_cancel = cancel && cancel->fd() >= 0;
  while (true) {
    int running = 0;
    CURLMcode mc = curl.multi_perform(multi, &running);
    if (mc != CURLM_OK) return failed(mc);
    if (running == 0) break;
    curl_waitfd extra{};
    if (watch_cancel) {
      extra.fd = cancel->fd();
      extra.events = CURL_WAIT_POLLIN;
    }
    // Waits up to 1000 ms for socket activity or a readable cancel descriptor, then loops to
    // perform again.
    mc = curl.multi_poll(multi, watch_cancel ? &extra : nullptr, watch_cancel ? 1u : 0u, 1000, nullptr);
    if (mc != CURLM_OK) return failed(mc);
    if (watch_cancel) {
      // Checked after every wake, timeouts included, so a cancel is seen within about a second
      // even without activity.
      auto state = cancel->state();
      if (state == CancelReceiver::State::Cancelled) return {TransferEnd::Kind::Cancelled, CURLE_OK, {}};
      // Closed without a value: the operation can no longer be cancelled.
      if (state == CancelReceiver::State::Closed) watch_cancel = false;
    }
  }
  // Starts as Done with CURLE_OK. Only this easy handle's DONE message sets the code, and the
  // queue is read to the end.
  TransferEnd end;
  int queued = 0;
  while (CURLMsg* message = curl.multi_info_read(multi, &queued))
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) end.code = message->data.result;
  return end;
}

const std::string& HttpClient::proxy_for(const std::string& url) const {
  return starts_with_ci(url, "https:") ? proxies_.https : proxies_.http;
}

CurlEasy HttpClient::new_request(const std::string& url) const {
  if (unavailable()) return nullptr;
  const CurlLibrary& curl = *library_;
  CurlEasy handle(curl.easy_init(), {&curl});
  if (!handle) return handle;
  CURL* h = handle.get();
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_SHARE, share_);
  // libcurl then uses no signals for its time-outs, which matters with transfers on several
  // threads.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy text switches libcurl's own environment lookup off.
  curl.easy_setopt(h, CURLOPT_PROXY, proxy_for(url).c_str());
  if (!proxies_.no_proxy.empty()) curl.easy_setopt(h, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
  // NOCOPY makes libcurl read ca_bundle_ in place, so the client must outlive every handle it
  // makes.
  curl_blob ca{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
  // Clearing the file and folder defaults leaves the compiled roots plus the settings' extra PEM
  // as the only trust.
  curl.easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl.easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &ca);
  if (resolve_) curl.easy_setopt(h, CURLOPT_RESOLVE, resolve_.get());
  return handle;
}

}  // namespace mirelo
