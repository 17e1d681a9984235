/*
 * Registers a virtual joystick with SDL and keeps it open, so that a test can feed it input and
 * see the rumble sent to it. Input goes through the open joystick handle. Rumble comes back
 * through two callbacks, which write to a heap-allocated record that the getters copy out under
 * the same mutex. SDL holds a bare pointer to that record, so it has to outlive the attached
 * device.
 */
#include "sdl/virtual_pad/sdl_virtual_pad.h"

#include <SDL.h>

#include <mutex>

#include "sdl/sdl_audio.h"
#include "sdl/sdl_gamepad.h"

namespace orvane::sdl {

// What the device's callbacks write; SDL may call them from its own threads.
struct VirtualPadDevice {
  mutable std::mutex mutex;
  RumbleSeen motors;
  RumbleSeen triggers;
};

namespace {

int SDLCALL on_rumble(void* userdata, Uint16 low, Uint16 high) {
  auto* device = static_cast<VirtualPadDevice*>(userdata);
  std::lock_guard lock(device->mutex);
  // The count grows even when the strengths repeat or are zero: two calls with (0, 0) on a new
  // device leave {0, 0, 2}, so a stop request can be told from no request.
  device->motors = RumbleSeen{low, high, device->motors.count + 1};
  return 0;
}

int SDLCALL on_trigger_rumble(void* userdata, Uint16 left, Uint16 right) {
  auto* device = static_cast<VirtualPadDevice*>(userdata);
  std::lock_guard lock(device->mutex);
  device->triggers = RumbleSeen{left, right, device->triggers.count + 1};
  return 0;
}

SDL_Joystick* joystick_of(void* joystick) {
  return static_cast<SDL_Joystick*>(joystick);
}

}  // namespace

base::Expected<std::unique_ptr<VirtualPad>, std::string> VirtualPad::attach() {
  if (auto started = start_gamepad_subsystem(); !started) return base::unexpected(started.error());
  // On the heap, the record keeps its address when ownership moves into the pad, so the userdata
  // pointer stays valid.
  auto device = std::make_unique<VirtualPadDevice>();
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Orvane test controller";
  desc.userdata = device.get();
  desc.Rumble = on_rumble;
  desc.RumbleTriggers = on_trigger_rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return base::unexpected(error_text());
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (joystick == nullptr) {
    // The text is copied first because the detach below may replace SDL's current error.
    const std::string error = error_text();
    SDL_JoystickDetachVirtual(index);
    return base::unexpected(error);
  }
  // A device index shifts as other devices come and go, while the instance id stays the same, so
  // the id is what is kept.
  const auto id = static_cast<std::uint32_t>(SDL_JoystickInstanceID(joystick));
  return std::unique_ptr<VirtualPad>(new VirtualPad(std::move(device), joystick, id));
}

VirtualPad::VirtualPad(std::unique_ptr<VirtualPadDevice> device, void* joystick, std::uint32_t instance_id)
    : device_(std::move(device)), joystick_(joystick), instance_id_(instance_id) {}

// The record is a member, freed only after this body, so a callback made during the detach or the
// close still finds it.
VirtualPad::~VirtualPad() {
  // Detaching needs the device index of the moment; the instance id finds it.
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id_)) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  SDL_JoystickClose(joystick_of(joystick_));
}

base::Expected<void, std::string> VirtualPad::set_button(int button, bool pressed) {
  if (SDL_JoystickSetVirtualButton(joystick_of(joystick_), button, pressed ? SDL_PRESSED : SDL_RELEASED) != 0) {
    return base::unexpected(error_text());
  }
  return {};
}

base::Expected<void, std::string> VirtualPad::set_axis(int axis, std::int16_t value) {
  if (SDL_JoystickSetVirtualAxis(joystick_of(joystick_), axis, value) != 0) return base::unexpected(error_text());
  return {};
}

RumbleSeen VirtualPad::rumble() const {
  std::lock_guard lock(device_->mutex);
  return device_->motors;
}

RumbleSeen VirtualPad::trigger_rumble() const {
  std::lock_guard lock(device_->mutex);
  return device_->triggers;
}

// SDL looks only among opened game controllers, so the plain joystick handle held here does not
// count.
bool VirtualPad::opened_as_controller() const {
  return SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(instance_id_)) != nullptr;
}

}  // namespace orvane::sdl
