#pragma once
// SDL's events while no surface exists. Nothing reads input then, and a pump at every 4 ms tick
// (a read of the X connection and a look at the controllers' devices) would cost as much as the
// rest of the program at rest. So SDL is pumped at most every 250 ms, to keep its connection and
// its device monitor read, and of what it queued only controller arrivals and removals are kept:
// the next surface opens the controllers whose arrival it sees.

#include <cstdint>
#include <functional>
#include <optional>

namespace orvane::stream::presenter {

inline constexpr std::uint64_t kIdlePumpUs = 250'000;

struct IdleEventsSdl {
  std::function<void()> pump;                      // SDL_PumpEvents
  std::function<void()> drop_all_but_controllers;  // the queue's other events, without a pump
};

class IdleEvents {
 public:
  explicit IdleEvents(IdleEventsSdl sdl) : sdl_(std::move(sdl)) {}

  // Each tick without a surface.
  void tick(std::uint64_t now_us);

 private:
  IdleEventsSdl sdl_;
  std::optional<std::uint64_t> last_pump_us_;
};

}  // namespace orvane::stream::presenter
