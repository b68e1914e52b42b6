#include "shell/page_scheme.h"

#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>

#include "shell/page_files.h"

namespace mirelo::shell {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

const page::PageFile* find_file(const std::string& key) {
  const page::PageFile* begin = page::kFiles;
  const page::PageFile* end = page::kFiles + page::kFileCount;
  auto found = std::lower_bound(begin, end, key, [](const page::PageFile& file, const std::string& k) {
    return std::strcmp(file.key, k.c_str()) < 0;
  });
  return found != end && key == found->key ? found : nullptr;
}

GBytes* decompress(const page::PageFile& file) {
  auto* out = static_cast<uint8_t*>(g_malloc(file.original_size ? file.original_size : 1));
  size_t size = file.original_size;
  if (BrotliDecoderDecompress(file.size, file.data, &size, out) != BROTLI_DECODER_RESULT_SUCCESS) size = 0;
  return g_bytes_new_take(out, size);
}

}  // namespace

const char* content_type_of(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},             {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},                 {".png", "image/png"},
      {".jpg", "image/jpeg"},                    {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},                   {".gif", "image/gif"},
      {".ico", "image/x-icon"},                  {".ttf", "font/ttf"},
      {".otf", "font/otf"},                      {".woff", "font/woff"},
      {".woff2", "font/woff2"},                  {".vtt", "text/vtt; charset=utf-8"},
  };
  for (const auto& [extension, type] : types)
    if (ends_with(key, extension)) return type;
  return "application/octet-stream";
}

std::string content_security_policy(const std::string& web_domain) {
  std::string scripts = "'self'";
  for (std::size_t i = 0; i < page::kScriptHashCount; ++i) scripts += std::string(" ") + page::kScriptHashes[i];
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self'; img-src 'self' blob: https://" + web_domain + " https://*." + web_domain +
         " http://127.0.0.1:*; connect-src " + kPageOrigin + kBridgePath + " 'self'";
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
             const Headers& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes it over
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

PageFiles::~PageFiles() {
  for (auto& [key, bytes] : cache_) g_bytes_unref(bytes);
}

ServedFile PageFiles::get(const std::string& key) {
  const page::PageFile* file = find_file(key);
  if (!file) file = find_file("/index.html");
  if (!file) return {};
  auto cached = cache_.find(file->key);
  if (cached == cache_.end()) cached = cache_.emplace(file->key, decompress(*file)).first;
  return {file->key, cached->second};
}

}  // namespace mirelo::shell
