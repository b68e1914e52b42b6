#pragma once
#include <string>
#include <string_view>

namespace mirelo {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (each maximal invalid
// subpart gives one replacement, as in the Unicode recommendation).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mirelo
