/*
 * Joins the pump to the mouse and controller code: events are routed by kind, and the release,
 * rest and announce steps pass straight on to their workers.
 */
#include "stream/input/pointer_steps.h"

#include "stream/input/gamepad_input.h"
#include "stream/input/mouse_input.h"
#include "stream/input/pointer_sends.h"

namespace orvane::stream::input {

SendResult send_pointer_event(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event) {
  switch (event.kind) {
    case sdl::EventKind::MouseMotion:
    case sdl::EventKind::MouseDown:
    case sdl::EventKind::MouseUp:
    case sdl::EventKind::MouseWheel: return send_mouse_event(mapper, sink, event);
    // Kinds that are not mouse events land here, so the controller code also receives unrelated
    // ones.
    default: return send_controller_event(mapper, sink, event);
  }
}

void release_pointer_buttons(InputMapper& mapper, InputSink* sink) {
  // With no stream there is nobody to tell, but old entries would otherwise cause releases on the
  // next one.
  if (sink == nullptr) {
    mapper.pressed_buttons.clear();
    return;
  }
  release_mouse_buttons(mapper, *sink);
}

void rest_gamepads(InputMapper& mapper, InputSink& sink) {
  send_neutral_gamepads(mapper, sink);
}

void announce_gamepads(InputMapper& mapper, InputSink& sink) {
  reopen_gamepads(mapper, sink);
}

}  // namespace orvane::stream::input
