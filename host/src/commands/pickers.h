#pragma once
// The system's open-file dialog for videos and for one image.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/router.h"

namespace mirelo {

// The extensions each dialog offers, in the order shown.
const std::vector<std::string>& video_extensions();
const std::vector<std::string>& image_extensions();

// A name pattern that matches the extension in any letter case: "mp4" gives "*.[mM][pP]4".
std::string any_case_pattern(const std::string& extension);

// A chosen entry as a path text: a path as it is, a file address on this computer decoded; none
// for any other address.
std::optional<std::string> entry_path(const std::string& entry);

// An empty list when the person cancels (or there is no window to ask).
std::vector<std::string> pick_videos(Shell* shell);
// Null when the person cancels.
Json pick_image(Shell* shell);

}  // namespace mirelo
