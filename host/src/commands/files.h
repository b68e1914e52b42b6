#pragma once
// The work folder and the file commands the page reaches it with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirelo {
struct App;

inline constexpr const char* kOutsideWork = "Ruta fuera de la carpeta de trabajo";
inline constexpr const char* kSegmentRefused = "Segmento no permitido";
inline constexpr const char* kImageRefused = "Imagen no permitida";
inline constexpr std::uint64_t kSegmentLimit = 52'428'800;  // 50 MiB
inline constexpr std::uint64_t kImageLimit = 4'194'304;     // 4 MiB

// The guard: judges the text alone (no links, "." or ".." resolved, nothing looked up) and
// answers the same text when it names something strictly inside the work folder.
Result<std::string> work_path(const App& app, const std::string& path);

// The text after the last "." of the path's last component; none for a name that starts with
// its only dot, for "..", or for bytes that are not UTF-8.
std::optional<std::string> path_extension(std::string_view path);

Result<std::nullptr_t> make_dir(const App& app, const std::string& path);
Result<std::nullptr_t> remove_dir(const App& app, const std::string& path);
Result<Json> list_dir(const App& app, const std::string& path);  // array of FileEntry
Result<std::string> read_text(const App& app, const std::string& path);
Result<std::nullptr_t> write_text(const App& app, const std::string& path, const std::string& text);
Json stat_path(const std::string& path);  // PathStat, or null
Result<std::uint64_t> free_bytes(const App& app);
Result<Bytes> read_segment(const App& app, const std::string& path);
Result<Bytes> read_image(const App& app, const std::string& path);

// Reads an open descriptor to its end, but never more than `limit` + 1 bytes: a result longer
// than `limit` means "too large". `expected` (the size fstat gave) only sizes the first buffer.
Result<std::string> read_at_most(int fd, std::uint64_t limit, std::uint64_t expected);

}  // namespace mirelo
