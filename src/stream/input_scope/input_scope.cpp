/*
 * Turns the permission word into a scope and back; whatever is not recognised, in either
 * direction, ends as View, the smallest permission.
 */
#include "stream/input_scope/input_scope.h"

namespace orvane::stream::input {

InputScope input_scope_from_text(std::string_view text) {
  if (text == "gamepad") return InputScope::Gamepad;
  if (text == "full") return InputScope::Full;
  return InputScope::View;
}

std::string_view to_string(InputScope scope) {
  switch (scope) {
    case InputScope::Gamepad: return "gamepad";
    case InputScope::Full: return "full";
    case InputScope::View: break;
  }
  return "view";
}

}  // namespace orvane::stream::input
