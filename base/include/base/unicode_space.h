#pragma once
// Unicode White_Space in UTF-8 text: the ASCII blanks, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Read byte by byte, so text that is not valid UTF-8
// needs no decoding first: a byte that begins no White_Space character is simply not one.
#include <cstddef>
#include <string_view>

namespace base {

// Whether the code point is White_Space.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the White_Space character at the front of the text; 0 when it begins with none.
constexpr std::size_t unicode_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
  return 0;
}

// The byte length of the White_Space character at the back of the text; 0 when it ends with none.
constexpr std::size_t unicode_space_length_at_back(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (unicode_space_length(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

// The text without the White_Space at its front and back.
constexpr std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = unicode_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = unicode_space_length_at_back(text)) text.remove_suffix(n);
  return text;
}

// Whether the text holds nothing but White_Space (an empty text too).
constexpr bool is_unicode_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = unicode_space_length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace base
