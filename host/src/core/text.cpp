/*
 * Byte-level text helpers. to_valid_utf8 copies well-formed UTF-8 and replaces each malformed
 * sequence, using utf8_lead to learn how many continuation bytes a lead needs and the narrower
 * range of its first one. percent_decode turns %XX escapes into raw bytes.
 */
#include "core/text.h"

namespace mirelo {

// Returns the continuation count and the allowed range of the first continuation byte. The
// narrowed ranges reject overlong forms after 0xE0 and 0xF0, surrogates after 0xED and values past
// U+10FFFF after 0xF4. Bytes 0x80–0xC1 and 0xF5–0xFF give a count of 0.
Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF)
    return {2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  if (lead >= 0xF0 && lead <= 0xF4)
    return {3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      // Fast path for runs of ASCII.
      std::size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    const auto [more, lo, hi] = utf8_lead(c);
    const auto need = static_cast<std::size_t>(more);
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Later continuation bytes must be 0x80–0xBF; the loop stops at the first byte out of range or
    // at the end of input.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = s[j];
      unsigned char min = got == 0 ? lo : 0x80;
      unsigned char max = got == 0 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.data() + i, j - i);
    } else {
      // A truncated or broken sequence becomes one replacement, and scanning resumes at the
      // offending byte. For example, ED A0 80 breaks at once and yields three replacements, one
      // per byte.
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

namespace {
// Gives -1 for anything that is not a hex digit of either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after '%'. "%4" at the end or "%zz" is copied unchanged, "%41" gives
    // "A", and "%00" puts a NUL byte in the output.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace mirelo
