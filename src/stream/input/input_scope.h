#pragma once
// The page's input permission for the current user of the stream.

#include <cstdint>

namespace orvane::stream::input {

enum class InputScope : std::uint8_t { View = 0, Gamepad = 1, Full = 2 };

}  // namespace orvane::stream::input
