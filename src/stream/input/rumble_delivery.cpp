/*
 * Carries the host's rumble requests to the local controllers. A request names a controller by its
 * index in the slots, which gives the SDL id the motors are driven by; requests that no longer
 * lead to an open controller are skipped.
 */
#include "stream/input/rumble_delivery.h"

#include <algorithm>

#include "logging/log.h"

namespace orvane::stream::input {
namespace {

constexpr std::string_view kTarget = "stream.input";

}  // namespace

void deliver_rumble(std::span<const PendingRumble> requests, const std::vector<GamepadSlot>& slots,
                    GamepadMotors& motors) {
  if (requests.empty()) return;
  // Read once for the whole batch, after the empty check has spared idle calls.
  const std::vector<std::uint32_t> open = motors.open_ids();
  for (const PendingRumble& request : requests) {
    const std::size_t number = request.controller;
    // With two slots, numbers 0 and 1 pass and 2 is dropped.
    if (number >= slots.size()) continue;
    const std::uint32_t id = slots[number].id;
    if (std::find(open.begin(), open.end(), id) == open.end()) continue;
    const auto applied = request.kind == RumbleKind::Triggers
                             ? motors.rumble_triggers(id, request.low, request.high, kRumbleDurationMs)
                             : motors.rumble(id, request.low, request.high, kRumbleDurationMs);
    // A failure is logged and the loop goes on, so one controller cannot hold up the rest.
    if (!applied) {
      logging::debug(kTarget, "titreşim uygulanamadı (slot " + std::to_string(number) + "): " + applied.error());
    }
  }
}

void stop_rumble(GamepadMotors& motors) {
  // A controller without trigger motors refuses the second call; nothing runs there to stop.
  for (const std::uint32_t id : motors.open_ids()) {
    (void)motors.rumble(id, 0, 0, 0);
    (void)motors.rumble_triggers(id, 0, 0, 0);
  }
}

}  // namespace orvane::stream::input
