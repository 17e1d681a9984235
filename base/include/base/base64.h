#pragma once
// Base64 with the standard alphabet of RFC 4648 (section 4), and back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_list.h"
#include "base/expected.h"

namespace base {

#define BASE64_ERROR_LIST(X)           \
  X(Length, "invalid base64 length")   \
  X(Padding, "invalid base64 padding") \
  X(Character, "invalid base64 character")
BASE_DEFINE_ERROR_LIST(Base64Error, BASE64_ERROR_LIST)

// With "=" padding to a multiple of four characters, no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

enum class Base64Reading {
  // A multiple of four characters; "=" only as the last one or two, and nothing else anywhere.
  Strict,
  // Tab, line feed, form feed, carriage return, blank and "=" are skipped wherever they stand;
  // bits left over at the end (fewer than eight) are dropped.
  Lenient,
};

// The bytes of the text; bits below the last whole byte are not checked to be zero.
Expected<std::vector<uint8_t>, Base64Error> base64_decode(std::string_view text,
                                                          Base64Reading reading = Base64Reading::Strict);

}  // namespace base
