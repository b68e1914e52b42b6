#pragma once
// Uploads: the converted files to the service (put_file, put_bytes) and the original's parts to
// object storage through the signed addresses the service hands out (put_part).
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {
struct App;

inline constexpr const char* kMissingUploadData = "Faltan datos para subir";
inline constexpr const char* kTooLarge = "Archivo demasiado grande";
inline constexpr const char* kFileChanged = "El archivo cambió mientras se subía";
inline constexpr const char* kOriginalAddressRefused = "Dirección no permitida para el original";
inline constexpr const char* kInvalidPart = "Parte del original no válida";
inline constexpr const char* kOriginalChanged = "El archivo original cambió mientras se subía";
inline constexpr const char* kNoStorageConnection = "Sin conexión con el almacenamiento: ";

// 50 MiB, the largest segment the page can read, plus one AES block of padding.
inline constexpr std::size_t kPutBytesLimit = 52'428'816;
inline constexpr std::uint64_t kPartLimit = 134'217'728;  // 128 MiB

// HttpReply of a PUT of a work-folder file to the service.
Result<Json> put_file(App& app, const std::string& url, const std::string& file_path,
                      const TextMap& headers, const std::string& op_id);

// HttpReply of a PUT of the page's bytes. The address, the operation id and the upload's
// headers come as the call's request headers "x-url", "x-op-id" and "x-headers".
Result<Json> put_bytes(App& app, const std::map<std::string, std::string>& call_headers,
                       const std::variant<Json, Bytes>& payload);

// The signed address of one part, as it will be sent, when it is https on a subdomain of the
// storage domain with "/originals/" in its path.
Result<std::string> original_upload_url(const App& app, const std::string& url);

// PartReply ("status", "etag") of a PUT of `length` bytes of the file from `offset` on.
Result<Json> put_part(App& app, const std::string& url, const std::string& file_path, std::uint64_t offset,
                      std::uint64_t length, const std::string& op_id);

}  // namespace mirelo
