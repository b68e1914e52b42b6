#pragma once
// The speech model: downloaded once, after the person agrees, from one fixed address; written to
// a partial file, checked against the compiled-in SHA-1, and only then put where the engine looks.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {
struct App;

inline constexpr const char* kNoFolder = "sin carpeta";
inline constexpr const char* kModelNoConnection = "Sin conexión: ";
inline constexpr const char* kModelServerAnswered = "El servidor del modelo respondió ";
inline constexpr const char* kModelTooLarge = "La descarga es más grande de lo esperado";
inline constexpr const char* kModelUnverified = "No se pudo verificar la descarga";
inline constexpr const char* kModelDamaged = "La descarga llegó dañada. Inténtalo otra vez.";

// Progress is counted against this when the reply states no length.
inline constexpr std::uint64_t kModelAssumedSize = 148'000'000;
// 200 MiB: a download that grows past it is refused; exactly this much is allowed.
inline constexpr std::uint64_t kModelSizeCap = 209'715'200;
// A redirect is followed only while fewer addresses than this have been visited.
inline constexpr int kModelMaxAddresses = 6;

// <data folder>/models/ggml-base.bin, and its partial file ggml-base.part beside it.
std::filesystem::path speech_model_path(const App& app);
std::filesystem::path speech_model_partial_path(const App& app);

// The file's SHA-1 as 40 lower-case hexadecimal digits, computed in process.
Result<std::string> sha1_file(const std::filesystem::path& path);

// Downloads the model into place. Sends the fraction downloaded on `on_progress`, at most once
// per whole percent. Null on success; on any failure (cancel included) no partial file is left
// and an existing model is untouched.
Result<Json> download_model(App& app, const Channel& on_progress, const std::string& op_id);

}  // namespace mirelo
