#pragma once
// Hexadecimal text of bytes, and back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class HexCase { Lower, Upper };

std::string to_hex(std::span<const uint8_t> bytes, HexCase letters = HexCase::Lower);
inline std::string to_hex(std::string_view bytes, HexCase letters = HexCase::Lower) {
  return to_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), letters);
}

// Either case is read; an odd length or a character that is not a hex digit gives nullopt.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);

}  // namespace base
