#pragma once
#include <string>
#include <string_view>

namespace mirelo {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (each maximal invalid
// subpart gives one replacement, as in the Unicode recommendation).
std::string to_valid_utf8(std::string_view bytes);

// %XX escapes turned into their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace mirelo
