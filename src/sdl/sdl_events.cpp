/*
 * Reads SDL's queue and turns raw events into InputEvent values. drain_input_events pumps and then
 * hands over to take_queued_input_events, which removes events one at a time and passes them
 * through translate in queue order. translate picks the kind and fills only the fields that belong
 * to it; the others keep their defaults, so a reader must look at kind first. No state is kept
 * here: an event once taken is gone from SDL's queue, so the caller has to handle the whole
 * vector.
 */
#include "sdl/sdl_events.h"

#include <SDL.h>

namespace orvane::sdl {
namespace {

// Inclusive: 512 itself still passes. The bound also keeps the narrowing to 16 bits in read_key
// lossless.
constexpr int kHighestScancode = 512;

// Moves, resizes, exposures and the like all become Other; None is left for events that are not
// window events at all.
WindowChange window_change(std::uint8_t event) {
  switch (event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: return WindowChange::FocusGained;
    case SDL_WINDOWEVENT_FOCUS_LOST: return WindowChange::FocusLost;
    case SDL_WINDOWEVENT_CLOSE: return WindowChange::CloseRequested;
    default: return WindowChange::Other;
  }
}

void read_key(const SDL_KeyboardEvent& key, InputEvent& out) {
  const int scancode = key.keysym.scancode;
  // A key that fails this test still yields an event with its modifiers and repeat flag, only with
  // scancode left empty.
  if (scancode != SDL_SCANCODE_UNKNOWN && scancode <= kHighestScancode) {
    out.scancode = static_cast<std::uint16_t>(scancode);
  }
  out.modifiers = key.keysym.mod;
  out.raw_key = 0;  // SDL2 passes no platform key code on
  out.repeat = key.repeat != 0;
}

// An arrival names a device index; everything after it names the joystick's instance id.
std::uint32_t arrival_instance_id(int device_index) {
  // SDL answers -1 for an index it no longer has, which the cast turns into 4294967295.
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  return static_cast<std::uint32_t>(id);
}

InputEvent translate(const SDL_Event& e) {
  InputEvent out;
  switch (e.type) {
    case SDL_WINDOWEVENT:
      out.kind = EventKind::Window;
      out.window = window_change(e.window.event);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out.kind = e.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
      read_key(e.key, out);
      break;
    case SDL_MOUSEMOTION:
      out.kind = EventKind::MouseMotion;
      out.x = static_cast<float>(e.motion.x);
      out.y = static_cast<float>(e.motion.y);
      out.relative_x = static_cast<float>(e.motion.xrel);
      out.relative_y = static_cast<float>(e.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      out.kind = e.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseDown : EventKind::MouseUp;
      out.button = e.button.button;
      out.x = static_cast<float>(e.button.x);
      out.y = static_cast<float>(e.button.y);
      break;
    case SDL_MOUSEWHEEL: {
      out.kind = EventKind::MouseWheel;
      // A flipped wheel reports both axes with the opposite sign, so they are turned back here: a
      // preciseY of -1.5 with the flipped direction comes out as wheel_y 1.5.
      const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      out.wheel_x = e.wheel.preciseX * flip;
      out.wheel_y = e.wheel.preciseY * flip;
      break;
    }
    case SDL_CONTROLLERAXISMOTION:
      out.kind = EventKind::ControllerAxis;
      out.instance_id = static_cast<std::uint32_t>(e.caxis.which);
      out.axis = e.caxis.axis;
      out.axis_value = e.caxis.value;
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      out.kind = e.type == SDL_CONTROLLERBUTTONDOWN ? EventKind::ControllerDown : EventKind::ControllerUp;
      out.instance_id = static_cast<std::uint32_t>(e.cbutton.which);
      out.controller_button = e.cbutton.button;
      break;
    case SDL_CONTROLLERDEVICEADDED:
      out.kind = EventKind::ControllerAdded;
      out.instance_id = arrival_instance_id(e.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      out.kind = EventKind::ControllerRemoved;
      out.instance_id = static_cast<std::uint32_t>(e.cdevice.which);
      break;
    case SDL_QUIT: out.kind = EventKind::Quit; break;
    default: out.kind = EventKind::Other; break;
  }
  return out;
}

}  // namespace

std::vector<InputEvent> drain_input_events() {
  // One pump for the whole batch: each SDL_PollEvent pumps again, and a pump reads the X
  // connection and the controllers' devices. What arrives meanwhile waits for the next drain.
  SDL_PumpEvents();
  return take_queued_input_events();
}

std::vector<InputEvent> take_queued_input_events() {
  std::vector<InputEvent> events;
  SDL_Event event;
  // SDL_GETEVENT removes the event it copies, so the loop moves forward. An empty queue gives 0
  // and a failure gives -1; both end the loop, and the events taken so far are still returned.
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    events.push_back(translate(event));
  }
  return events;
}

// The views point at string literals, so they stay valid after the event is gone.
std::string_view event_word(const InputEvent& event) {
  switch (event.kind) {
    case EventKind::Window: return "window";
    case EventKind::KeyDown: return "key-down";
    case EventKind::KeyUp: return "key-up";
    case EventKind::MouseMotion: return "mouse-motion";
    case EventKind::MouseDown: return "mouse-down";
    case EventKind::MouseUp: return "mouse-up";
    case EventKind::MouseWheel: return "mouse-wheel";
    case EventKind::ControllerAxis: return "controller-axis";
    case EventKind::ControllerDown: return "controller-down";
    case EventKind::ControllerUp: return "controller-up";
    case EventKind::ControllerAdded: return "controller-added";
    case EventKind::ControllerRemoved: return "controller-removed";
    case EventKind::Quit:
    case EventKind::Other: break;
  }
  return "other";
}

}  // namespace orvane::sdl
