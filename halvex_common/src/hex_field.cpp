#include "hex_field.hpp"

#include <base/hex.h>

#include <algorithm>

namespace halvex {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first character that is not a hex digit, named with its position.
HexError invalid_character(std::string_view text) {
  const auto bad = std::find_if_not(text.begin(), text.end(), is_hex_digit);
  return HexError{HexError::Kind::InvalidCharacter, *bad, static_cast<std::size_t>(bad - text.begin())};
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
