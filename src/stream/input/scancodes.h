#pragma once
// SDL scancodes (USB HID keyboard usage ids) of the keys the shortcuts and the screenshot keys
// look at.

#include <cstdint>

namespace orvane::stream::input::scancode {

inline constexpr std::uint16_t kF = 9;
inline constexpr std::uint16_t kH = 11;
inline constexpr std::uint16_t kQ = 20;
inline constexpr std::uint16_t kS = 22;
inline constexpr std::uint16_t kDigit1 = 30;
inline constexpr std::uint16_t kDigit9 = 38;
inline constexpr std::uint16_t kEscape = 41;
inline constexpr std::uint16_t kTab = 43;
inline constexpr std::uint16_t kF4 = 61;
inline constexpr std::uint16_t kPrintScreen = 70;
inline constexpr std::uint16_t kDelete = 76;
inline constexpr std::uint16_t kLeftShift = 225;
inline constexpr std::uint16_t kLeftAlt = 226;
inline constexpr std::uint16_t kLeftGui = 227;
inline constexpr std::uint16_t kRightShift = 229;
inline constexpr std::uint16_t kRightAlt = 230;
inline constexpr std::uint16_t kRightGui = 231;

}  // namespace orvane::stream::input::scancode
