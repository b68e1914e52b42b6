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

// ---- A body stream that hands WebKit small pieces ----
//
// WebKit reads a scheme reply in pieces and sends each piece to the web process as one message.
// A message above 4 KiB does not travel in the socket but in a shared memory area made, mapped
// and unmapped for it alone, and on a machine with many cores every unmapping stops them all to
// flush their address caches: for megabytes that cost far more than the bytes themselves. Pieces
// that fit in a message travel inline.
struct MireloPieceStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  int nesting;  // answers given inside the one before
};
struct MireloPieceStreamClass {
  GInputStreamClass parent_class;
};

GType piece_stream_get_type();
G_DEFINE_TYPE(MireloPieceStream, piece_stream, G_TYPE_INPUT_STREAM)

// The largest piece whose message stays under WebKit's 4 KiB inline limit, with room for the
// message's own header.
constexpr gsize kPieceSize = 4096 - 128;

gssize piece_stream_take(MireloPieceStream* stream, void* buffer, gsize count) {
  gsize size = 0;
  auto* data = static_cast<const guint8*>(g_bytes_get_data(stream->bytes, &size));
  gsize n = std::min({count, size - stream->offset, kPieceSize});
  std::memcpy(buffer, data + stream->offset, n);
  stream->offset += n;
  return static_cast<gssize>(n);
}

gssize piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return piece_stream_take(reinterpret_cast<MireloPieceStream*>(stream), buffer, count);
}

// WebKit asks for the next piece from inside its handling of the last one. Answering at once
// instead of on the next turn of the main loop saves a turn per piece; after this many nested
// answers one waits for the loop, which bounds the nesting and lets other work in. GTask always
// defers an answer given in the turn that asked, hence the older result type that does not.
constexpr int kNestedPieces = 32;

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void piece_stream_read_async(GInputStream* object, void* buffer, gsize count, int, GCancellable*,
                             GAsyncReadyCallback callback, gpointer user) {
  auto* stream = reinterpret_cast<MireloPieceStream*>(object);
  GSimpleAsyncResult* result =
      g_simple_async_result_new(G_OBJECT(object), callback, user, reinterpret_cast<gpointer>(piece_stream_read_async));
  g_simple_async_result_set_op_res_gssize(result, piece_stream_take(stream, buffer, count));
  if (stream->nesting < kNestedPieces) {
    ++stream->nesting;
    g_simple_async_result_complete(result);
    --stream->nesting;
  } else {
    g_simple_async_result_complete_in_idle(result);
  }
  g_object_unref(result);
}

gssize piece_stream_read_finish(GInputStream*, GAsyncResult* result, GError**) {
  return g_simple_async_result_get_op_res_gssize(G_SIMPLE_ASYNC_RESULT(result));
}
G_GNUC_END_IGNORE_DEPRECATIONS

void piece_stream_finalize(GObject* object) {
  g_bytes_unref(reinterpret_cast<MireloPieceStream*>(object)->bytes);
  G_OBJECT_CLASS(piece_stream_parent_class)->finalize(object);
}

void piece_stream_class_init(MireloPieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = piece_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = piece_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = piece_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = piece_stream_read_finish;
}

void piece_stream_init(MireloPieceStream* stream) {
  stream->bytes = nullptr;
  stream->offset = 0;
  stream->nesting = 0;
}

GInputStream* piece_stream_new(GBytes* bytes) {
  auto* stream = static_cast<MireloPieceStream*>(g_object_new(piece_stream_get_type(), nullptr));
  stream->bytes = g_bytes_ref(bytes);
  return G_INPUT_STREAM(stream);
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

std::string content_security_policy(const std::string& web_domain, const std::string& media_origin) {
  std::string scripts = "'self'";
  for (std::size_t i = 0; i < page::kScriptHashCount; ++i) scripts += std::string(" ") + page::kScriptHashes[i];
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self'; img-src 'self' blob: https://" + web_domain + " https://*." + web_domain +
         " http://127.0.0.1:*" + (media_origin.empty() ? "" : " " + media_origin) + "; connect-src " + kPageOrigin + kBridgePath + " 'self'";
}

std::string page_policy(const Settings& settings) {
  return content_security_policy(settings.web_domain, is_test_build() ? settings.media_origin : "");
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
             const Headers& headers) {
  GInputStream* stream = piece_stream_new(body);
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
