#pragma once
// The page's input permission for the current user of the stream.

#include <cstdint>
#include <string_view>

namespace orvane::stream::input {

enum class InputScope : std::uint8_t { View = 0, Gamepad = 1, Full = 2 };

// "gamepad" and "full" exactly; any other text is View.
InputScope input_scope_from_text(std::string_view text);
// "view", "gamepad" or "full".
std::string_view to_string(InputScope scope);

}  // namespace orvane::stream::input
