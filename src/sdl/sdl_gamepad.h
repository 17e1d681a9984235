#pragma once
// SDL2's game controllers as the stream uses them: the subsystem, the controllers a surface has
// open (by joystick instance id) and their motors. Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace orvane::sdl {

// Starts SDL's game-controller subsystem (with its joysticks); the error is SDL's text. Controller
// events arrive also while no SDL window has the focus: the stream's own scope decides what the
// host gets, and the embedded surface rarely holds SDL's focus.
base::Expected<void, std::string> start_gamepad_subsystem();

class OpenGamepads {
 public:
  OpenGamepads() = default;
  ~OpenGamepads();
  OpenGamepads(const OpenGamepads&) = delete;
  OpenGamepads& operator=(const OpenGamepads&) = delete;

  // Opens the controller with this joystick instance id; one already open stays as it is.
  base::Expected<void, std::string> open(std::uint32_t instance_id);
  // Closes it; an id that is not open is ignored.
  void close(std::uint32_t instance_id);
  std::vector<std::uint32_t> ids() const;
  bool empty() const { return open_.empty(); }

  // The body motors (low and high frequency) and the trigger motors (left and right); the error is
  // SDL's text, or ours for an id that is not open.
  base::Expected<void, std::string> rumble(std::uint32_t instance_id, std::uint16_t low, std::uint16_t high,
                                           std::uint32_t duration_ms);
  base::Expected<void, std::string> rumble_triggers(std::uint32_t instance_id, std::uint16_t left, std::uint16_t right,
                                                    std::uint32_t duration_ms);

 private:
  void* handle(std::uint32_t instance_id) const;
  std::vector<std::pair<std::uint32_t, void*>> open_;  // instance id, SDL_GameController*
};

}  // namespace orvane::sdl
