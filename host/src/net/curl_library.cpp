// The forwarding definitions below carry libcurl's own names; they stay inside the executable.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include "net/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace mirelo {

namespace {
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}
}  // namespace

CurlLibrary::CurlLibrary(const char* name) {
  handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = std::string("no se pudo cargar libcurl: ") + (why ? why : name);
    return;
  }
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
    error_ = std::string("no se pudo iniciar libcurl: ") + easy_strerror(code);
    clear();
  }
}

CurlLibrary::~CurlLibrary() { clear(); }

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
  std::call_once(curl_once, [] {
    // Never closed: detached tasks may still be inside libcurl while the process ends.
    opened_curl.store(new CurlLibrary("libcurl.so.4"), std::memory_order_release);
  });
  return *opened_curl.load(std::memory_order_acquire);
}

const CurlLibrary* curl_library_if_opened() { return opened_curl.load(std::memory_order_acquire); }

}  // namespace mirelo

// ---- libcurl's names, for the commands that call libcurl directly (URL parsing, the model
// download): each goes through the process's table, and fails plainly while libcurl is missing.

namespace {
const mirelo::CurlLibrary& lib() { return mirelo::curl_library(); }
}  // namespace

extern "C" {

CURL* curl_easy_init() { return lib().ok() ? lib().easy_init() : nullptr; }
void curl_easy_cleanup(CURL* handle) {
  if (handle && lib().ok()) lib().easy_cleanup(handle);
}

// Every option's value is a long, a pointer (data or function) or a curl_off_t, told apart by
// the option's number as libcurl itself does; each is passed on as read.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!lib().ok()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    code = lib().easy_setopt(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_OFF_T || option >= CURLOPTTYPE_BLOB)
    code = lib().easy_setopt(handle, option, va_arg(args, void*));
  else
    code = lib().easy_setopt(handle, option, va_arg(args, curl_off_t));
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!lib().ok()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode code = lib().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  return lib().ok() ? lib().easy_strerror(code) : lib().error().c_str();
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return lib().ok() ? lib().multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return lib().ok() ? lib().multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return lib().ok() ? lib().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
  return lib().ok() ? lib().multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return lib().ok() ? lib().multi_info_read(multi, queued) : nullptr;
}
const char* curl_multi_strerror(CURLMcode code) {
  return lib().ok() ? lib().multi_strerror(code) : lib().error().c_str();
}
CURLMcode curl_multi_cleanup(CURLM* multi) {
  return multi && lib().ok() ? lib().multi_cleanup(multi) : CURLM_OK;
}

void curl_slist_free_all(curl_slist* list) {
  if (list && lib().ok()) lib().slist_free_all(list);
}

CURLU* curl_url() { return lib().ok() ? lib().url() : nullptr; }
void curl_url_cleanup(CURLU* url) {
  if (url && lib().ok()) lib().url_cleanup(url);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return lib().ok() ? lib().url_set(url, part, content, flags) : CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return lib().ok() ? lib().url_get(url, part, content, flags) : CURLUE_BAD_HANDLE;
}
const char* curl_url_strerror(CURLUcode code) {
  return lib().ok() ? lib().url_strerror(code) : lib().error().c_str();
}
void curl_free(void* pointer) {
  if (pointer && lib().ok()) lib().free(pointer);
}

}  // extern "C"
