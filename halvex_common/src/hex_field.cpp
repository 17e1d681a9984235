#include "hex_field.hpp"

#include <base/hex.h>

#include <algorithm>

namespace halvex {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-8 character that begins at the front of text, or U+FFFD when no whole character does:
// an error text names a character, never a lone byte of one.
std::string character_at(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || text.size() < length) return "\xEF\xBF\xBD";
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next < 0x80 || next > 0xBF) return "\xEF\xBF\xBD";
  }
  return std::string(text.substr(0, length));
}

// The first character that is not a hex digit, named with its position.
HexError invalid_character(std::string_view text) {
  const auto bad = std::find_if_not(text.begin(), text.end(), is_hex_digit);
  const auto index = static_cast<std::size_t>(bad - text.begin());
  return HexError{HexError::Kind::InvalidCharacter, character_at(text.substr(index)), index};
}

}  // namespace

base::Expected<std::vector<uint8_t>, HexError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return base::unexpected(HexError{HexError::Kind::OddLength});
  auto bytes = base::from_hex(text);
  if (!bytes) return base::unexpected(invalid_character(text));
  return std::move(*bytes);
}

base::Expected<void, HexError> hex_decode_into(std::string_view text, std::span<uint8_t> out) {
  if (text.size() % 2 != 0) return base::unexpected(HexError{HexError::Kind::OddLength});
  if (text.size() / 2 != out.size()) return base::unexpected(HexError{HexError::Kind::InvalidStringLength});
  auto bytes = ORVANE_TRY(hex_decode(text));
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return {};
}

}  // namespace halvex
