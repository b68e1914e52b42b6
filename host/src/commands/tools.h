#pragma once
// ffmpeg and ffprobe, the programs that ship next to the executable.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {
struct App;

inline constexpr const char* kToolRefused = "Herramienta no permitida";
// Standard error keeps at most this much of its tail: between half of it and all of it.
inline constexpr std::size_t kStderrKeep = 8192;
inline constexpr std::size_t kStderrChunk = 4096;
// The most private memory an ffprobe run may hold. Every ffprobe reads a file the person chose,
// or one made from it: its headers and a few pictures (a 96-megapixel picture decoded takes
// about 400 MB). A damaged or hostile file can make it grow one buffer without end; past this
// bound the allocation fails and ffprobe reads on without it, instead of pushing the computer
// into swap.
inline constexpr std::uint64_t kProbeDataLimit = std::uint64_t{512} << 20;

// The program's path in the executable's folder (or the configured tool folder).
Result<std::filesystem::path> tool_path(const App& app, const std::string& tool);

// ToolOutput: "code", "stdout", "stderr". With `stream`, each line of standard output goes out
// on `on_line` as it completes and "stdout" stays empty.
Result<Json> run_tool(App& app, const std::string& tool, const std::vector<std::string>& args,
                      bool stream, const Channel& on_line, const std::string& op_id);

}  // namespace mirelo
