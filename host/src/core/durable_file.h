#pragma once
// Files the host owns in the data folder (state.json, folders.json) are replaced whole.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirelo {

// Writes `text` to `dir`/`name`.tmp, flushes it, renames it over `dir`/`name` and flushes the
// folder: a crash or power cut leaves the old file or the new one, never a cut one.
Result<std::nullptr_t> replace_file(const std::filesystem::path& dir, const std::string& name,
                                    std::string_view text);

}  // namespace mirelo
