/*
 * Each tick chooses between a full pump and the cheap queue read; the first tick pumps, as no time
 * is stored.
 */
#include "stream/presenter/surface_events.h"

namespace orvane::stream::presenter {

std::vector<sdl::InputEvent> SurfaceEvents::take(std::uint64_t now_us, bool controllers_open) {
  const bool due = !last_pump_us_ || now_us - *last_pump_us_ >= kLongestPumpGapUs;
  if (!due && !controllers_open && !sdl_.input_waiting()) return sdl_.take_queued();
  last_pump_us_ = now_us;
  return sdl_.pump_and_take();
}

}  // namespace orvane::stream::presenter
