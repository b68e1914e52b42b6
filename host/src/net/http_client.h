#pragma once
// The one HTTP client every request to the service and to object storage goes through.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/settings.h"
#include "net/curl_library.h"

namespace mirelo {

class CancelReceiver;

// Proxies come only from these variables, each read in both cases.
struct ProxyEnvironment {
  std::string http;      // for http addresses
  std::string https;     // for https addresses
  std::string no_proxy;
};
ProxyEnvironment read_proxy_environment();

class HttpClient {
 public:
  using LibraryOpener = const CurlLibrary& (*)();

  // libcurl is opened (through `open`) at the client's first request, not here: the App is
  // made while the window starts. A process's libcurl already known to be missing fails here
  // with its text.
  static Result<std::unique_ptr<HttpClient>> create(const Settings& settings, ProxyEnvironment proxies,
                                                    LibraryOpener open = &curl_library);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Opens libcurl and makes the shared state on the first call; then null, or the text of why
  // no request can be made (libcurl missing, say). Safe from any thread.
  const std::string* unavailable() const;
  // The client's libcurl table, the one way to libcurl; use it only once unavailable() has
  // answered null.
  const CurlLibrary& curl() const { return *library_; }
  // How this client opens libcurl: a client of its own (the model download's) opens it the same way.
  LibraryOpener opener() const { return open_; }

  // A fresh handle (null while unavailable) for one request to `url`, with the client's settings: connect time-out, no
  // redirects, User-Agent, proxies, the compiled-in roots; TLS sessions and looked-up
  // addresses are shared between handles (connections are kept by the multi handles).
  CurlEasy new_request(const std::string& url) const;

  const std::string& proxy_for(const std::string& url) const;

  // A multi handle for one exchange, with the connections left open by earlier exchanges. One
  // thread uses it at a time and hands it back afterwards: libcurl does not support one
  // connection cache used by concurrent threads, so connections are kept per multi handle.
  // Null while unavailable.
  CurlMulti take_multi() const;
  void give_back(CurlMulti multi) const;

  // Runs `easy` (from new_request, set up) on `multi` (from take_multi) until the transfer ends.
  // The wait also watches `cancel`'s descriptor, when there is one, so a cancel drops the
  // transfer at once; a signal closed without a value only stops being watched.
  struct TransferEnd {
    enum class Kind { Done, Cancelled, Failed } kind = Kind::Done;
    CURLcode code = CURLE_OK;  // Done: the transfer's own result
    std::string text;          // Failed: libcurl's text for the multi handle's failure
  };
  TransferEnd transfer(CURLM* multi, CURL* easy, const CancelReceiver* cancel) const;

 private:
  HttpClient() = default;
  void open() const;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  LibraryOpener open_ = &curl_library;
  mutable std::once_flag opened_;
  mutable const CurlLibrary* library_ = nullptr;
  mutable std::string unavailable_;
  mutable CURLSH* share_ = nullptr;
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
  std::string ca_bundle_;
  std::vector<std::string> resolve_entries_;
  mutable CurlSlist resolve_;
  long connect_timeout_ms_ = 20'000;
  ProxyEnvironment proxies_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<CurlMulti> idle_multis_;
};

// The web roots compiled into the executable (PEM).
std::string_view compiled_ca_bundle();

}  // namespace mirelo
