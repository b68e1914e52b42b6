#pragma once
#include <string>
#include <string_view>

namespace mirelo {

// What a UTF-8 lead byte above 0x7F asks of the bytes after it: how many follow (0: the byte
// cannot start a sequence) and the range of the first of them, so that no overlong form, no
// surrogate and nothing above U+10FFFF passes; the others are 0x80-0xBF.
struct Utf8Lead {
  int more;
  unsigned char low;
  unsigned char high;
};
Utf8Lead utf8_lead(unsigned char lead);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (each maximal invalid
// subpart gives one replacement, as in the Unicode recommendation).
std::string to_valid_utf8(std::string_view bytes);

// %XX escapes turned into their bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace mirelo
