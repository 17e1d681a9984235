#pragma once
// SDL's event queue as the presenter pump reads it: each pending event translated into one plain
// value, so nothing above this layer includes SDL. Main thread only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::sdl {

enum class EventKind : std::uint8_t {
  Window,
  KeyDown,
  KeyUp,
  MouseMotion,
  MouseDown,
  MouseUp,
  MouseWheel,
  ControllerAxis,
  ControllerDown,
  ControllerUp,
  ControllerAdded,
  ControllerRemoved,
  Quit,
  Other,
};

enum class WindowChange : std::uint8_t { None, FocusGained, FocusLost, CloseRequested, Other };

struct InputEvent {
  EventKind kind = EventKind::Other;
  WindowChange window = WindowChange::None;  // kind Window only

  // Keys. No scancode when SDL does not know the key or it is above 512.
  std::optional<std::uint16_t> scancode;
  std::uint16_t modifiers = 0;  // SDL's modifier state (KMOD_* bits)
  std::uint16_t raw_key = 0;    // the platform's key code
  bool repeat = false;

  // Mouse, in window coordinates.
  float x = 0;
  float y = 0;
  float relative_x = 0;
  float relative_y = 0;
  std::uint8_t button = 0;  // 1 left, 2 middle, 3 right, 4 X1, 5 X2
  float wheel_x = 0;        // right positive
  float wheel_y = 0;        // away from the user positive

  // Game controllers: the joystick instance id (also for an arrival), the axis or button number in
  // SDL's game-controller order, the axis value.
  std::uint32_t instance_id = 0;
  std::uint8_t axis = 0;
  std::int16_t axis_value = 0;
  std::uint8_t controller_button = 0;
};

// Pumps SDL once and takes every pending event off its queue, in order.
std::vector<InputEvent> drain_input_events();
// Takes what SDL has queued already (the window events of SDL's own calls, say) without a pump.
std::vector<InputEvent> take_queued_input_events();

// One word per event for the trace line: "window", "key-down", "key-up", "mouse-motion",
// "mouse-down", "mouse-up", "mouse-wheel", "controller-axis", "controller-down", "controller-up",
// "controller-added", "controller-removed", "other" (a quit is "other" too).
std::string_view event_word(const InputEvent& event);

}  // namespace orvane::sdl
