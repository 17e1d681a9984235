/*
 * Converts UUIDs to and from text and draws random ones. Parsing first strips a URN prefix or
 * braces, then collects the digits while checking the dashes, and leaves it to the hex decoder to
 * reject wrong characters.
 */
#include "uuid.hpp"

#include <base/hex.h>
#include <base/random_bytes.h>

#include "hex_field.hpp"

namespace halvex {

std::string Uuid::to_text() const {
  std::string hex = base::to_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

base::Expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  // The lengths are 9 + 36 and 36 + 2, so only the hyphenated form may be wrapped; 32 plain digits
  // in braces fail the length check below.
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:")
    body.remove_prefix(9);
  else if (body.size() == 38 && body.front() == '{' && body.back() == '}')
    body = body.substr(1, 36);
  std::string digits;
  if (body.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place) {
        // The reported position counts from the start of the stripped body, not of the caller's
        // text.
        if (body[i] != '-')
          return base::unexpected(std::string("invalid group separator at position ") + std::to_string(i));
      } else {
        digits += body[i];
      }
    }
  } else if (body.size() == 32) {
    digits = std::string(body);
  } else {
    return base::unexpected("invalid length: expected 32 or 36 characters, found " + std::to_string(body.size()));
  }
  Uuid u;
  auto r = hex_decode_into(digits, u.bytes);
  if (!r) return base::unexpected(std::string("invalid character in UUID"));
  return u;
}

Uuid Uuid::random_v4() {
  Uuid u;
  base::random_bytes(u.bytes);
  // The high half of byte 6 holds the version: 0xAB becomes 0x4B.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, the RFC variant: 0xFF becomes 0xBF.
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace halvex
