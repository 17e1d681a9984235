#pragma once
// ASCII white space as the C locale knows it: blank, tab, line feed, vertical tab, form feed and
// carriage return. Bytes above 0x7F are never white space here, so UTF-8 text passes untouched.
#include <string_view>

namespace base {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without the ASCII white space at either end.
constexpr std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace base
