#pragma once
// SDL's events while a surface exists. A pump reads SDL's X connection, looks at its D-Bus and
// device monitors and reads the open controllers' devices: several system calls at every 4 ms tick,
// the main thread's largest cost after the picture itself. So a tick pumps only when SDL's X
// connection holds input, while controllers are open (SDL reads them only in a pump), and at least
// every 250 ms (device arrivals, SDL's own timers); otherwise it takes only what SDL has queued
// already, such as the window events of SDL's own calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sdl/sdl_events.h"

namespace orvane::stream::presenter {

inline constexpr std::uint64_t kLongestPumpGapUs = 250'000;

struct SurfaceEventsSdl {
  std::function<bool()> input_waiting;                          // sdl::Window::input_waiting
  std::function<std::vector<sdl::InputEvent>()> pump_and_take;  // sdl::drain_input_events
  std::function<std::vector<sdl::InputEvent>()> take_queued;    // sdl::take_queued_input_events
};

class SurfaceEvents {
 public:
  explicit SurfaceEvents(SurfaceEventsSdl sdl) : sdl_(std::move(sdl)) {}

  // Each tick with a surface: the events to handle, in SDL's order.
  std::vector<sdl::InputEvent> take(std::uint64_t now_us, bool controllers_open);

 private:
  SurfaceEventsSdl sdl_;
  std::optional<std::uint64_t> last_pump_us_;
};

}  // namespace orvane::stream::presenter
