#pragma once
// The input state of one presenter surface, born and dropped with it: what the keyboard, mouse and
// controller mapping and the capture step keep between SDL events. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "stream/input_scope/input_scope.h"
#include "stream/input/physical_modifiers.h"
#include "stream/common/live_connection.h"

namespace orvane::stream::input {

// One controller announced to the host; its index in `InputMapper::gamepads` is its number on the wire.
struct GamepadSlot {
  std::uint32_t id = 0;  // SDL joystick instance id
  std::uint32_t buttons = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;  // negated: up is positive
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
};

struct InputMapper {
  // Links, set by the presenter when the surface is made.
  std::shared_ptr<LiveConnection> live_connection;
  std::function<void(std::string_view word)> emit_hotkey;  // "stream:hotkey"
  std::function<void(bool captured)> emit_capture;         // "stream:capture"
  std::function<PhysicalModifiers()> physical_modifiers;   // empty: SDL's state is taken as it is

  std::vector<std::uint8_t> pressed_buttons;  // mouse buttons 1..5 pressed at the host, no duplicates
  std::vector<GamepadSlot> gamepads;          // at most 16
  std::set<std::uint16_t> pressed_keys;       // SDL scancodes whose key-down reached the host

  float picture_origin_x = 0;
  float picture_origin_y = 0;
  std::uint16_t picture_width = 1920;  // 1..32767, the reference size of absolute positions
  std::uint16_t picture_height = 1080;

  std::uint32_t keys_sent = 0;
  std::uint32_t keys_dropped = 0;
  std::uint32_t send_errors = 0;
  std::uint32_t surface_keys_seen = 0;

  bool relative_pointer = false;
  bool win_key_logged = false;
  bool modifier_mismatch_logged = false;
  bool exit_requested = false;
  bool hint_dismissable = false;
  bool hint_dismissed = false;
  bool captured = false;
  bool fullscreen = false;
  InputScope scope = InputScope::Full;
};

}  // namespace orvane::stream::input
