#pragma once
// The screenshot keys of the captured full-screen window. The window's keyboard grab keeps every
// key from the rest of the desktop, so the pump looks at each key event first: Print Screen and
// Super+Shift+S take a screenshot of the stream picture and never reach the host. Tab, Alt, Esc
// and Super presses are logged a limited number of times per capture period, to show that they
// reached the window. Main thread.

#include <cstdint>
#include <utility>

#include "sdl/sdl_events.h"

namespace orvane::stream::input {

class ScreenshotKeys {
 public:
  // A new capture period: nothing held, the diagnostic budget full again.
  void start_period();
  // Whether the event is a screenshot key to keep from the host: the key-down that asks for the
  // screenshot and its key-up. Called only while the full-screen window has capture.
  bool take(const sdl::InputEvent& event);
  // Whether a key-down taken since the last call asked for a screenshot.
  bool screenshot_wanted() { return std::exchange(screenshot_wanted_, false); }

 private:
  bool win_down_ = false;
  bool shift_down_ = false;
  bool snip_active_ = false;
  bool screenshot_wanted_ = false;
  std::uint32_t log_budget_ = 0;
};

}  // namespace orvane::stream::input
