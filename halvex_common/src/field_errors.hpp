#pragma once
// The error kinds of the small field readers (hex digits, MAC addresses) and their fixed texts.
// The texts reach the user inside a host reply's error ("hex: Odd number of digits").
#include <base/error_list.h>

#include <cstddef>
#include <string>

namespace halvex {

// InvalidCharacter's text goes on with the character and its position.
#define HALVEX_HEX_ERROR_LIST(X)           \
  X(InvalidCharacter, "Invalid character") \
  X(OddLength, "Odd number of digits")     \
  X(InvalidStringLength, "Invalid string length")
BASE_DEFINE_ERROR_LIST(HexErrorKind, HALVEX_HEX_ERROR_LIST)

struct HexError {
  using Kind = HexErrorKind;
  Kind kind = Kind::InvalidCharacter;
  // The offending character in UTF-8 (U+FFFD for a byte that begins none); index is its first byte.
  std::string character{};
  std::size_t index = 0;
  std::string text() const;
};

// Hex's text goes on with the hex error's.
#define HALVEX_MAC_ADDRESS_ERROR_LIST(X)      \
  X(TooShort, "the mac address is too short") \
  X(Hex, "hex: ")
BASE_DEFINE_ERROR_LIST(MacAddressErrorKind, HALVEX_MAC_ADDRESS_ERROR_LIST)

struct MacAddressError {
  using Kind = MacAddressErrorKind;
  Kind kind = Kind::TooShort;
  HexError hex{};
  std::string text() const;
};

}  // namespace halvex
