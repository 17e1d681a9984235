/*
 * Throttles pumping by the caller's clock, then filters what was queued.
 */
#include "stream/presenter/idle_events.h"

namespace orvane::stream::presenter {

void IdleEvents::tick(std::uint64_t now_us) {
  // The first call always pumps; later, 249,999 us returns and 250,000 pumps.
  if (last_pump_us_ && now_us - *last_pump_us_ < kIdlePumpUs) return;
  last_pump_us_ = now_us;
  if (sdl_.pump) sdl_.pump();
  if (sdl_.drop_all_but_controllers) sdl_.drop_all_but_controllers();
}

}  // namespace orvane::stream::presenter
