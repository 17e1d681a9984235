#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <base/expected.h>

namespace halvex {

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
  // 36 characters, lower-case, grouped 8-4-4-4-12.
  std::string to_text() const;
  // 32 hex digits, the hyphenated form, the hyphenated form in braces, or "urn:uuid:" and the
  // hyphenated form; digits of either case.
  static base::Expected<Uuid, std::string> parse(std::string_view text);
  // A random version-4 UUID. A system without a random source ends the process.
  static Uuid random_v4();
};

}  // namespace halvex
