/*
 * Converts a six-byte hardware address to and from colon-separated hex text, handing the hex
 * digits of each byte to shared helpers.
 */
#include "mac.hpp"

#include <base/hex.h>

#include "hex_field.hpp"

namespace halvex {

base::Expected<MacAddress, MacAddressError> MacAddress::parse(std::string_view text) {
  MacAddress mac;
  std::string_view rest = text;
  bool ended = false;
  for (size_t group = 0; group < 6; ++group) {
    // The text ran out of colons in an earlier group: "aa:bb" sets ended at group 1, so group 2
    // reports TooShort.
    if (ended) return base::unexpected(MacAddressError{MacAddressError::Kind::TooShort});
    std::string_view part;
    auto colon = rest.find(':');
    if (group == 5 || colon == std::string_view::npos) {
      // Any further colon stays in this part and goes to hex_decode_into, which is given room for
      // one byte.
      part = rest;  // the sixth group is all that remains
      ended = true;
    } else {
      part = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
    auto r = hex_decode_into(part, std::span(&mac.bytes[group], 1));
    if (!r) return base::unexpected(MacAddressError{MacAddressError::Kind::Hex, r.error()});
  }
  return mac;
}

std::string MacAddress::to_text() const {
  std::string out;
  for (size_t i = 0; i < 6; ++i) {
    if (i) out += ':';
    out += base::to_hex(std::span(&bytes[i], 1));
  }
  return out;
}

bool MacAddress::is_zero() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

std::string to_string(const MacAddress& mac) {
  return "MacAddress(" + mac.to_text() + ")";
}

}  // namespace halvex
