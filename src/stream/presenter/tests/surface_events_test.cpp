// With a surface, a tick pumps SDL only when its X connection holds input, while controllers are
// open, or once a quarter of a second has gone without a pump; every other tick takes only what
// SDL has queued already.
#include "stream/presenter/surface_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdl/sdl_events.h"

namespace orvane::stream::presenter {
namespace {

struct Tick {
  std::uint64_t at_ms;
  bool input_waiting;
  bool controllers_open;
  const char* expected;  // "pump" or "queued"
};

TEST(SurfaceEvents, PumpsOnlyForInputControllersOrAQuarterSecondWithoutOne) {
  const std::vector<Tick> ticks = {
      {0, false, false, "pump"},       // a new surface starts with a pump
      {4, false, false, "queued"},     // nothing waits
      {8, true, false, "pump"},        // the X connection holds input
      {12, false, false, "queued"},    // nothing waits again
      {16, false, true, "pump"},       // open controllers are read at every tick
      {20, false, true, "pump"},       // and again
      {24, false, false, "queued"},    // the controllers are gone
      {268, false, false, "queued"},   // 248 ms after the last pump
      {270, false, false, "pump"},     // 250 ms after it
      {274, false, false, "queued"},   // the gap starts again
      {60'000, false, false, "pump"},  // after a long pause
  };
  std::vector<std::string> calls;
  bool waiting = false;
  SurfaceEvents events(SurfaceEventsSdl{[&] { return waiting; },
                                        [&] {
                                          calls.push_back("pump");
                                          sdl::InputEvent key;
                                          key.kind = sdl::EventKind::KeyDown;
                                          return std::vector<sdl::InputEvent>{key};
                                        },
                                        [&] {
                                          calls.push_back("queued");
                                          sdl::InputEvent window;
                                          window.kind = sdl::EventKind::Window;
                                          return std::vector<sdl::InputEvent>{window, window};
                                        }});
  for (const Tick& tick : ticks) {
    waiting = tick.input_waiting;
    calls.clear();
    const std::vector<sdl::InputEvent> taken = events.take(tick.at_ms * 1000, tick.controllers_open);
    ASSERT_EQ(calls, std::vector<std::string>{tick.expected}) << "tick at " << tick.at_ms << " ms";
    // What the tick hands on is what the call it made answered.
    const bool pumped = std::string(tick.expected) == "pump";
    ASSERT_EQ(taken.size(), pumped ? 1U : 2U) << "tick at " << tick.at_ms << " ms";
    EXPECT_EQ(taken.front().kind, pumped ? sdl::EventKind::KeyDown : sdl::EventKind::Window);
  }
}

}  // namespace
}  // namespace orvane::stream::presenter
