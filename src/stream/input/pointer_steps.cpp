#include "stream/input/pointer_steps.h"

// The mouse, wheel and controller mapping comes in its own change; until then these events are
// not sent and only the lists the keyboard side relies on are kept consistent.

namespace orvane::stream::input {

SendResult send_pointer_event(InputMapper&, InputSink&, const sdl::InputEvent&) {
  return {};
}

void release_pointer_buttons(InputMapper& mapper, InputSink*) {
  mapper.pressed_buttons.clear();
}

void rest_gamepads(InputMapper&, InputSink&) {}

void announce_gamepads(InputMapper&, InputSink&) {}

}  // namespace orvane::stream::input
