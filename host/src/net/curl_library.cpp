/*
 * Loads libcurl at run time and keeps one table of its functions for the whole process. The
 * constructor opens the library, looks up each function by name, then runs the global init. Any
 * failure leaves an error text, nulls every pointer and closes the library. curl_library makes
 * that table once under call_once and publishes it through an atomic pointer, so
 * curl_library_if_opened can look without waiting or opening.
 */
#include "net/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace mirelo {

namespace {
// Stores the symbol or null in the slot, but records only the first missing name. If
// curl_multi_poll and curl_url were both absent, the error would name curl_multi_poll.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}
}  // namespace

CurlLibrary::CurlLibrary(const char* name) {
  // RTLD_NOW binds all of libcurl's own symbols now, so a broken library fails here instead of at
  // some later call. RTLD_LOCAL keeps them out of the global namespace.
  handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // dlerror can return null; the library's name then stands in the message.
    const char* why = dlerror();
    error_ = std::string("no se pudo cargar libcurl: ") + (why ? why : name);
    return;
  }
  // Every lookup runs before the check, so one message covers the whole table.
  std::string missing;
  resolve(handle_, "curl_global_init", global_init, missing);
  resolve(handle_, "curl_easy_init", easy_init, missing);
  resolve(handle_, "curl_easy_cleanup", easy_cleanup, missing);
  resolve(handle_, "curl_easy_setopt", easy_setopt, missing);
  resolve(handle_, "curl_easy_getinfo", easy_getinfo, missing);
  resolve(handle_, "curl_easy_strerror", easy_strerror, missing);
  resolve(handle_, "curl_multi_init", multi_init, missing);
  resolve(handle_, "curl_multi_cleanup", multi_cleanup, missing);
  resolve(handle_, "curl_multi_setopt", multi_setopt, missing);
  resolve(handle_, "curl_multi_add_handle", multi_add_handle, missing);
  resolve(handle_, "curl_multi_remove_handle", multi_remove_handle, missing);
  resolve(handle_, "curl_multi_perform", multi_perform, missing);
  resolve(handle_, "curl_multi_poll", multi_poll, missing);
  resolve(handle_, "curl_multi_info_read", multi_info_read, missing);
  resolve(handle_, "curl_multi_strerror", multi_strerror, missing);
  resolve(handle_, "curl_share_init", share_init, missing);
  resolve(handle_, "curl_share_cleanup", share_cleanup, missing);
  resolve(handle_, "curl_share_setopt", share_setopt, missing);
  resolve(handle_, "curl_share_strerror", share_strerror, missing);
  resolve(handle_, "curl_slist_append", slist_append, missing);
  resolve(handle_, "curl_slist_free_all", slist_free_all, missing);
  resolve(handle_, "curl_url", url, missing);
  resolve(handle_, "curl_url_cleanup", url_cleanup, missing);
  resolve(handle_, "curl_url_set", url_set, missing);
  resolve(handle_, "curl_url_get", url_get, missing);
  resolve(handle_, "curl_url_strerror", url_strerror, missing);
  resolve(handle_, "curl_free", free, missing);
  if (!missing.empty()) {
    error_ = std::string("no se pudo cargar libcurl: ") + name + " no tiene " + missing;
    clear();
    return;
  }
  // Once, before any handle exists; the library is never cleaned up (see curl_library).
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    // easy_strerror is known to be resolved here, because nothing was missing.
    error_ = std::string("no se pudo iniciar libcurl: ") + easy_strerror(code);
    clear();
  }
}

CurlLibrary::~CurlLibrary() { clear(); }

// Shared by the failure paths and the destructor. The handle is nulled after closing, so a second
// call does nothing.
void CurlLibrary::clear() {
  global_init = nullptr;
  easy_init = nullptr;
  easy_cleanup = nullptr;
  easy_setopt = nullptr;
  easy_getinfo = nullptr;
  easy_strerror = nullptr;
  multi_init = nullptr;
  multi_cleanup = nullptr;
  multi_setopt = nullptr;
  multi_add_handle = nullptr;
  multi_remove_handle = nullptr;
  multi_perform = nullptr;
  multi_poll = nullptr;
  multi_info_read = nullptr;
  multi_strerror = nullptr;
  share_init = nullptr;
  share_cleanup = nullptr;
  share_setopt = nullptr;
  share_strerror = nullptr;
  slist_append = nullptr;
  slist_free_all = nullptr;
  url = nullptr;
  url_cleanup = nullptr;
  url_set = nullptr;
  url_get = nullptr;
  url_strerror = nullptr;
  free = nullptr;
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

namespace {
std::once_flag curl_once;
std::atomic<const CurlLibrary*> opened_curl{nullptr};
}  // namespace

const CurlLibrary& curl_library() {
  // Concurrent first callers block inside call_once until the one opening ends. A failed opening
  // still stores its object, with error() set.
  std::call_once(curl_once, [] {
    // Never closed: detached tasks may still be inside libcurl while the process ends.
    opened_curl.store(new CurlLibrary("libcurl.so.4"), std::memory_order_release);
  });
  return *opened_curl.load(std::memory_order_acquire);
}

// The acquire load pairs with the release store, so a non-null result shows a fully built table,
// error text included.
const CurlLibrary* curl_library_if_opened() { return opened_curl.load(std::memory_order_acquire); }

}  // namespace mirelo
