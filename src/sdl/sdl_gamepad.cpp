/*
 * Keeps the open controllers as pairs of instance id and SDL handle, in the order they were
 * opened. start_gamepad_subsystem has to succeed first, as open finds its device in SDL's joystick
 * list. The other methods work from the stored pairs: both rumble calls look the handle up and
 * fail with their own text before reaching SDL when the id is not open. Each handle belongs to
 * this object until close or the destructor gives it back.
 */
#include "sdl/sdl_gamepad.h"

#include <SDL.h>

#include <algorithm>

#include "sdl/sdl_audio.h"
#include "sdl/sdl_start.h"

namespace orvane::sdl {
namespace {

SDL_GameController* controller_of(void* handle) {
  return static_cast<SDL_GameController*>(handle);
}

// SDL2 opens by device index; the index of an instance id is looked up among the attached joysticks.
int device_index_of(std::uint32_t instance_id) {
  // Indices shift as devices come and go, so the result is good only for immediate use; the
  // instance id is what can be kept.
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(instance_id)) return i;
  }
  return -1;
}

}  // namespace

base::Expected<void, std::string> start_gamepad_subsystem() {
  // Set before the start, so the joysticks come up with background events already allowed.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (start_subsystems(SDL_INIT_GAMECONTROLLER) != 0) return base::unexpected(error_text());
  return {};
}

OpenGamepads::~OpenGamepads() {
  for (auto& [id, handle] : open_) SDL_GameControllerClose(controller_of(handle));
}

base::Expected<void, std::string> OpenGamepads::open(std::uint32_t instance_id) {
  // SDL counts repeated opens of one controller; returning here keeps one entry and one count per
  // id, which a single close undoes.
  if (handle(instance_id) != nullptr) return {};
  const int index = device_index_of(instance_id);
  // Reached when the controller was unplugged between its arrival event and this call.
  if (index < 0) return base::unexpected(std::string("kumanda bulunamadı"));
  SDL_GameController* controller = SDL_GameControllerOpen(index);
  if (controller == nullptr) return base::unexpected(error_text());
  open_.emplace_back(instance_id, controller);
  return {};
}

void OpenGamepads::close(std::uint32_t instance_id) {
  // The predicate runs once per entry, so the handle is closed once, just before its entry goes.
  std::erase_if(open_, [&](const auto& entry) {
    if (entry.first != instance_id) return false;
    SDL_GameControllerClose(controller_of(entry.second));
    return true;
  });
}

std::vector<std::uint32_t> OpenGamepads::ids() const {
  std::vector<std::uint32_t> ids;
  for (const auto& entry : open_) ids.push_back(entry.first);
  return ids;
}

// Null can stand for "not open" because open never stores a null handle. The pointer is borrowed
// and dies with close.
void* OpenGamepads::handle(std::uint32_t instance_id) const {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& entry) { return entry.first == instance_id; });
  return it == open_.end() ? nullptr : it->second;
}

base::Expected<void, std::string> OpenGamepads::rumble(std::uint32_t instance_id, std::uint16_t low, std::uint16_t high,
                                                       std::uint32_t duration_ms) {
  void* controller = handle(instance_id);
  if (controller == nullptr) return base::unexpected(std::string("kumanda açık değil"));
  if (SDL_GameControllerRumble(controller_of(controller), low, high, duration_ms) != 0) {
    return base::unexpected(error_text());
  }
  return {};
}

base::Expected<void, std::string> OpenGamepads::rumble_triggers(std::uint32_t instance_id, std::uint16_t left,
                                                                std::uint16_t right, std::uint32_t duration_ms) {
  void* controller = handle(instance_id);
  if (controller == nullptr) return base::unexpected(std::string("kumanda açık değil"));
  // Trigger motors are separate from the body motors, so this can fail on a controller where
  // rumble works.
  if (SDL_GameControllerRumbleTriggers(controller_of(controller), left, right, duration_ms) != 0) {
    return base::unexpected(error_text());
  }
  return {};
}

}  // namespace orvane::sdl
