#pragma once
// The host's rumble requests handed to the open controllers, and the motors stopped when the host
// can no longer stop them itself. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "stream/input/input_mapper.h"
#include "stream/input/rumble_queue.h"

namespace orvane::stream::input {

// A motor runs until the next request or this long, so a lost stop cannot run it for ever.
inline constexpr std::uint32_t kRumbleDurationMs = 30'000;

// The controllers the surface has open, by SDL joystick instance id; errors are SDL's texts.
class GamepadMotors {
 public:
  virtual ~GamepadMotors() = default;
  virtual std::vector<std::uint32_t> open_ids() const = 0;
  virtual base::Expected<void, std::string> rumble(std::uint32_t id, std::uint16_t low, std::uint16_t high,
                                                   std::uint32_t duration_ms) = 0;
  virtual base::Expected<void, std::string> rumble_triggers(std::uint32_t id, std::uint16_t left, std::uint16_t right,
                                                            std::uint32_t duration_ms) = 0;
};

// Each request, in order, to the open controller in the slot it names; a request for a number
// without a slot or without an open controller is skipped.
void deliver_rumble(std::span<const PendingRumble> requests, const std::vector<GamepadSlot>& slots,
                    GamepadMotors& motors);

// Both kinds of motor of every open controller set to 0: the stream stopped, the surface goes, or
// the scope no longer lets the host reach the controllers.
void stop_rumble(GamepadMotors& motors);

}  // namespace orvane::stream::input
