#pragma once
// Hex digits in host replies and in the client's own texts. base::from_hex reads the digits; a
// refusal says what was wrong, in the words of the host protocol's errors.
#include <base/expected.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "field_errors.hpp"

namespace halvex {

// An even number of hex digits of either case.
base::Expected<std::vector<uint8_t>, HexError> hex_decode(std::string_view text);
// Exactly out.size() bytes.
base::Expected<void, HexError> hex_decode_into(std::string_view text, std::span<uint8_t> out);

}  // namespace halvex
