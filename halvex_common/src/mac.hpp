#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <base/expected.h>

#include "field_errors.hpp"

namespace halvex {

struct MacAddress {
  std::array<uint8_t, 6> bytes{};
  bool operator==(const MacAddress&) const = default;
  // Six colon-separated pairs of hex digits of either case.
  static base::Expected<MacAddress, MacAddressError> parse(std::string_view text);
  // 17 characters, lower-case pairs joined by ":".
  std::string to_text() const;
  bool is_zero() const;
};

// "MacAddress(" text ")", as records show it in logs.
std::string to_string(const MacAddress& mac);

}  // namespace halvex
