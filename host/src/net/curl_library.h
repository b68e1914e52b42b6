#pragma once
// libcurl, opened with dlopen when the host first needs it instead of by the loader at start:
// libcurl and its TLS library took about 11 ms before main, and the first frame never needs
// HTTP. <curl/curl.h> still gives the types and constants; the calls go through this table.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace mirelo {

class CurlLibrary {
 public:
  // Opens `name` and resolves every function below, then runs curl_global_init. A failure
  // leaves every function null and error() saying why.
  explicit CurlLibrary(const char* name);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_strerror) share_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;

 private:
  void clear();
  void* handle_ = nullptr;
  std::string error_;
};

// A libcurl object, freed through the table that made it.
template <typename Handle, auto Free>
struct CurlFree {
  const CurlLibrary* curl = nullptr;
  void operator()(Handle* handle) const { (curl->*Free)(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlFree<CURL, &CurlLibrary::easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CurlFree<CURLM, &CurlLibrary::multi_cleanup>>;
using CurlSlist = std::unique_ptr<curl_slist, CurlFree<curl_slist, &CurlLibrary::slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree<CURLU, &CurlLibrary::url_cleanup>>;
using CurlText = std::unique_ptr<char, CurlFree<char, &CurlLibrary::free>>;

// The process's libcurl ("libcurl.so.4"): opened by the first call, from any thread (callers
// meanwhile wait for that one opening), and kept open until the process ends. It is the HTTP
// client's default opener; code calls libcurl through its client (HttpClient::curl()).
const CurlLibrary& curl_library();
// The same once it has been opened (well or not), else null; never waits or opens it.
const CurlLibrary* curl_library_if_opened();

}  // namespace mirelo
