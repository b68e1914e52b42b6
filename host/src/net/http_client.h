#pragma once
// The one HTTP client every request to the service and to object storage goes through.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/settings.h"

namespace mirelo {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Proxies come only from these variables, each read in both cases.
struct ProxyEnvironment {
  std::string http;      // for http addresses
  std::string https;     // for https addresses
  std::string no_proxy;
};
ProxyEnvironment read_proxy_environment();

class HttpClient {
 public:
  // Fails with libcurl's text when the client cannot be built.
  static Result<std::unique_ptr<HttpClient>> create(const Settings& settings,
                                                    ProxyEnvironment proxies);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A fresh handle for one request to `url`, with the client's settings: connect time-out, no
  // redirects, User-Agent, proxies, the compiled-in roots; TLS sessions and looked-up
  // addresses are shared between handles (connections are kept by the multi handles).
  CurlEasy new_request(const std::string& url) const;

  const std::string& proxy_for(const std::string& url) const;

  // A multi handle for one exchange, with the connections left open by earlier exchanges. One
  // thread uses it at a time and hands it back afterwards: libcurl does not support one
  // connection cache used by concurrent threads, so connections are kept per multi handle.
  CurlMulti take_multi() const;
  void give_back(CurlMulti multi) const;

 private:
  HttpClient() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
  std::string ca_bundle_;
  CurlSlist resolve_;
  long connect_timeout_ms_ = 20'000;
  ProxyEnvironment proxies_;
  mutable std::mutex idle_mutex_;
  mutable std::vector<CurlMulti> idle_multis_;
};

// The web roots compiled into the executable (PEM).
std::string_view compiled_ca_bundle();

}  // namespace mirelo
