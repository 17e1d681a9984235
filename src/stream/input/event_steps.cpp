/*
 * Routes one input event to the live stream or, without a connection, to the shortcuts of a
 * waiting window. handle_event_locked chooses by looking for a connection under its mutex, and
 * handle_event counts and logs a failed send. Key events must pass the capture check in
 * handle_live; pointer and controller events are forwarded without one.
 */
#include "stream/input/event_steps.h"

#include <mutex>
#include <string>

#include "logging/log.h"
#include "stream/input/key_steps.h"
#include "stream/input/keyboard.h"
#include "stream/input/pointer_sends.h"
#include "stream/input/pointer_steps.h"
#include "stream/input/steps_under_lock.h"

namespace orvane::stream::input {
namespace {

constexpr std::string_view kTarget = "stream.input";

// Dereferences the scancode, so callers check it first. The repeat mark is kept for key-downs
// only.
KeyPress key_press(const sdl::InputEvent& event, std::uint8_t action) {
  return KeyPress{*event.scancode, event.modifiers, action, action == kKeyDown && event.repeat};
}

SendResult handle_live(InputMapper& mapper, InputSink& sink, const sdl::InputEvent& event,
                       std::uint8_t lease_switch_count) {
  switch (event.kind) {
    case sdl::EventKind::Window:
      // The key-ups may go to another window from now on, which would leave the keys held at the
      // host.
      if (event.window == sdl::WindowChange::FocusLost) release_pressed_keys(mapper, sink);
      return {};
    case sdl::EventKind::KeyDown:
      if (!mapper.captured) {
        // Auto-repeats are left out, so one held key counts once.
        if (!event.repeat) ++mapper.keys_dropped;
        return {};
      }
      if (!event.scancode) return {};
      win_key_diagnostic(mapper, *event.scancode, event.raw_key, event.repeat);
      if (!event.repeat) ++mapper.keys_sent;
      return send_key(mapper, sink, key_press(event, kKeyDown), lease_switch_count);
    case sdl::EventKind::KeyUp:
      // Nothing stays held by dropping this: set_capture released the pressed keys when capture
      // ended.
      if (!mapper.captured || !event.scancode) return {};
      return send_key(mapper, sink, key_press(event, kKeyUp), lease_switch_count);
    case sdl::EventKind::MouseMotion:
    case sdl::EventKind::MouseDown:
    case sdl::EventKind::MouseUp:
    case sdl::EventKind::MouseWheel:
    case sdl::EventKind::ControllerAxis:
    case sdl::EventKind::ControllerDown:
    case sdl::EventKind::ControllerUp:
    case sdl::EventKind::ControllerAdded:
    case sdl::EventKind::ControllerRemoved: return send_pointer_event(mapper, sink, event);
    case sdl::EventKind::Quit:
    case sdl::EventKind::Other: break;
  }
  return {};
}

}  // namespace

void handle_event(InputMapper& mapper, InputSink* sink, const sdl::InputEvent& event, std::uint8_t lease_switch_count) {
  logging::trace(kTarget, "sdl olayı: " + std::string(sdl::event_word(event)));
  if (sink == nullptr) {
    // A held full-screen window between two streams: only its own shortcuts work.
    if (event.kind == sdl::EventKind::KeyDown && event.scancode) {
      waiting_shortcuts(mapper, key_press(event, kKeyDown), lease_switch_count);
    }
    return;
  }
  // Ignored events return an empty result, which counts as success.
  if (auto sent = handle_live(mapper, *sink, event, lease_switch_count); !sent) {
    ++mapper.send_errors;
    logging::debug(kTarget, "giriş olayı gönderilemedi: " + std::string(sent.error().text()));
  }
}

void handle_event_locked(InputMapper& mapper, const sdl::InputEvent& event, std::uint8_t lease_switch_count) {
  if (!mapper.live_connection) return handle_event(mapper, nullptr, event, lease_switch_count);
  // Held from the check below until the event is handled, so check and send see the same
  // connection.
  std::lock_guard lock(mapper.live_connection->mutex);
  if (!mapper.live_connection->connection) return handle_event(mapper, nullptr, event, lease_switch_count);
  ConnectionSink sink(*mapper.live_connection->connection);
  handle_event(mapper, &sink, event, lease_switch_count);
}

}  // namespace orvane::stream::input
