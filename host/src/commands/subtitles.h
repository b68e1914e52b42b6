#pragma once
// The speech engine: where it and its model are, and the transcribe command that runs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {
struct App;

inline constexpr const char* kNoEngine = "Este equipo no tiene el motor de subtítulos";
inline constexpr const char* kEngineStart = "No se pudo iniciar el motor de subtítulos: ";
inline constexpr const char* kEngineFailed = "El motor de subtítulos falló: ";
inline constexpr const char* kEngineNoOutput = "El motor de subtítulos terminó sin escribir los subtítulos";
inline constexpr const char* kNicePath = "/usr/bin/nice";
inline constexpr const char* kSubtitlesTooLarge = "Los subtítulos pesan más de 1 MB";
inline constexpr const char* kSubtitlesNotUtf8 = "El archivo debe estar en UTF-8";
inline constexpr const char* kSubtitlesNotLocal = "El archivo elegido no está en este equipo";
// Followed by the file's name: a name typed into the dialog that names no file (as adding a
// video says it).
inline constexpr const char* kSubtitlesNotFound = "No se encontró ";
inline constexpr std::uint64_t kSubtitlesLimit = 1'048'576;  // exactly this many bytes is allowed
// The failure text keeps this many characters of the engine's last line.
inline constexpr std::size_t kEngineLastLineChars = 200;

// whisper-cli in the tools folder, when that names a regular file (links followed).
std::optional<std::filesystem::path> whisper_path(const App& app);
// <data folder>/models/ggml-base.bin.
std::filesystem::path subtitle_model_path(const App& app);

// SubtitleStatus: {"engine":bool,"model":bool}.
Json subtitle_status(const App& app);

// Half of the logical processors online, at least 1; 2 when the count is unknown (0 or less).
int engine_threads(long online);

// The arguments given to /usr/bin/nice.
std::vector<std::string> engine_args(const std::filesystem::path& engine, const std::filesystem::path& model,
                                     const std::string& wav_path, const std::string& out_base,
                                     const std::optional<std::string>& hint, int threads);

// The fraction of a progress line ("... progress = 50%"), or none for any other line and for a
// value that is not a finite number.
std::optional<double> progress_fraction(std::string_view line);

// Runs the engine over the WAV file; it writes <outBase>.vtt. Null on success.
Result<Json> transcribe(App& app, const std::string& wav_path, const std::string& out_base,
                        const std::optional<std::string>& hint, const Channel& on_progress,
                        const std::string& op_id);

// The text of a .vtt file the person chooses in the shell's dialog; null when they choose nothing.
// Only a regular file is read, and never more than kSubtitlesLimit + 1 bytes of it.
Result<Json> pick_subtitles(Shell* shell);

}  // namespace mirelo
