#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/helper.hpp"

namespace halvex {

struct MacAddress {
  std::array<uint8_t, 6> bytes{};
  bool operator==(const MacAddress&) const = default;
  // Six colon-separated pairs of hex digits of either case.
  static Result<MacAddress, MacAddressError> parse(std::string_view text);
  // 17 characters, lower-case pairs joined by ":".
  std::string to_text() const;
  std::string debug() const { return "MacAddress(" + to_text() + ")"; }
  bool is_zero() const;
};

}  // namespace halvex
