/*
 * Turns hex and MAC address errors into display text: the kind's fixed text, then the detail that
 * kind carries.
 */
#include "field_errors.hpp"

namespace halvex {

std::string HexError::text() const {
  std::string out(error_text(kind));
  if (kind == Kind::InvalidCharacter) {
    out += " '";
    out += character;
    out += "' at position " + std::to_string(index);
  }
  return out;
}

std::string MacAddressError::text() const {
  std::string out(error_text(kind));
  if (kind == Kind::Hex) out += hex.text();
  return out;
}

}  // namespace halvex
