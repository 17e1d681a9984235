#pragma once
// Whether the stream is shown full screen, and the hold that keeps the full-screen window open
// across the switch from one stream to the next. The page turns full screen on while a stream is
// live; before it switches streams it asks for a hold, so the old stream's stop leaves the window
// open (black, with the overlay) until the next stream is live or the hold runs out.
//
// Every change of the flag is told to the page as "fullscreen:on" or "fullscreen:off"; a change
// to the value it already has tells nothing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace orvane::stream::hold {

// An announced switch waits this long for the old stream's stop.
inline constexpr std::uint64_t kArmedUs = 3'000'000;
// After the stop, full screen stays this long for the next stream.
inline constexpr std::uint64_t kTransitionUs = 10'000'000;

enum class HoldKind : std::uint8_t { Idle, Armed, Transition };

struct HoldState {
  HoldKind kind = HoldKind::Idle;
  std::uint64_t deadline_us = 0;  // on the hold's clock; unused when Idle
  bool seen_gap = false;          // Transition only: a tick has seen no live stream
};

// A point on the desktop, in physical pixels.
struct DesktopPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The centre of a monitor at (x, y) of the given size, each coordinate rounded to the nearest
// whole pixel (halves away from zero) and kept in the signed 32-bit range.
DesktopPoint monitor_centre(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

// What the hold reaches outside itself; any may be empty.
struct HoldLinks {
  std::function<void(std::string_view word)> emit_hotkey;
  std::function<void()> clear_overlay;
  std::function<void()> clear_frame;
};

class FullscreenHold {
 public:
  explicit FullscreenHold(const base::Clock& clock);
  FullscreenHold(const FullscreenHold&) = delete;
  FullscreenHold& operator=(const FullscreenHold&) = delete;

  // Replaces the links; the presenter's start sets them.
  void set_links(HoldLinks links);

  // Any thread. Turning off always ends a hold.
  void set_fullscreen(bool on);
  bool is_fullscreen() const;

  // The body of stream_set_fullscreen: full screen only with a live stream, whose main window's
  // monitor centre (none when unknown) picks the display. Answers whether full screen is on.
  bool set_fullscreen_command(bool active, bool live, std::optional<DesktopPoint> monitor_centre);
  std::optional<DesktopPoint> anchor() const;

  // The body of stream_hold_fullscreen: answers whether full screen is on (only then is it held).
  bool hold_fullscreen();

  // Every stream stop, after the stop has read is_fullscreen. Keeps full screen when a hold was
  // announced in time; otherwise turns it off and clears the overlay. Clears the frame always, so
  // a held window shows black instead of the old stream's last picture.
  void hold_on_stream_end();

  // The presenter's tick, each time with whether a stream is live. Ends a transition once a new
  // stream is live after the old one was seen gone; turns full screen off and clears the overlay
  // when a transition runs out without one (so every stop ends with the overlay cleared, a held
  // one only once the hold is over). Answers whether full screen is wanted while no stream is live (the hold's
  // black screen): a hold before its deadline with the flag on.
  bool tick(bool live);

  HoldState state() const;

 private:
  void emit(std::string_view word);

  const base::Clock& clock_;
  mutable std::mutex links_mu_;
  HoldLinks links_;
  mutable std::mutex hold_mu_;
  HoldState hold_;
  mutable std::mutex flag_mu_;
  bool fullscreen_ = false;
  mutable std::mutex anchor_mu_;
  std::optional<DesktopPoint> anchor_;
};

// The process's one hold, on the monotonic clock: the page's commands, the stream's stop and the
// presenter's tick all meet here.
FullscreenHold& fullscreen_hold();

}  // namespace orvane::stream::hold
