/*
 * Runs a small state machine, Idle to Armed to Transition, beside a full-screen flag.
 * hold_fullscreen arms it, hold_on_stream_end turns an armed hold into a transition, and tick or
 * set_fullscreen(false) brings it back to Idle. Links, hold, flag and anchor have a mutex each; no
 * method holds two at once, and links are called with none held, so a link may call back into the
 * object.
 */
#include "stream/hold/fullscreen_hold.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/clock.h"
#include "logging/log.h"

namespace orvane::stream::hold {
namespace {

constexpr std::string_view kTarget = "stream.presenter";

// Works in double, so start + length cannot overflow 64 bits: 1920 and 2560 give 1920 + 1280 =
// 3200.
std::int32_t centre_of(std::int64_t start, std::int64_t length) {
  const double centre = std::round(static_cast<double>(start) + static_cast<double>(length) * 0.5);
  if (std::isnan(centre)) return 0;
  // Clamped before the cast, because converting an out-of-range double to int32 is undefined.
  return static_cast<std::int32_t>(std::clamp(centre, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

DesktopPoint monitor_centre(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  return DesktopPoint{centre_of(x, width), centre_of(y, height)};
}

// Only a reference is kept, so the clock must outlive the hold.
FullscreenHold::FullscreenHold(const base::Clock& clock) : clock_(clock) {}

void FullscreenHold::set_links(HoldLinks links) {
  std::lock_guard lock(links_mu_);
  links_ = std::move(links);
}

void FullscreenHold::emit(std::string_view word) {
  std::function<void(std::string_view)> emit_hotkey;
  {
    std::lock_guard lock(links_mu_);
    emit_hotkey = links_.emit_hotkey;
  }
  if (emit_hotkey) emit_hotkey(word);
}

void FullscreenHold::set_fullscreen(bool on) {
  // Runs before the flag is compared, so a hold ends even when the flag is already off and nothing
  // is emitted.
  if (!on) {
    std::lock_guard lock(hold_mu_);
    hold_ = HoldState{};
  }
  {
    std::lock_guard lock(flag_mu_);
    if (fullscreen_ == on) return;
    fullscreen_ = on;
  }
  logging::info(kTarget, std::string("tam ekran istendi: ") + (on ? "true" : "false"));
  emit(on ? "fullscreen:on" : "fullscreen:off");
}

bool FullscreenHold::is_fullscreen() const {
  std::lock_guard lock(flag_mu_);
  return fullscreen_;
}

bool FullscreenHold::set_fullscreen_command(bool active, bool live, std::optional<DesktopPoint> monitor_centre) {
  if (!active) {
    set_fullscreen(false);
    return false;
  }
  // Stored even if the flag is already on, so a repeated live request can move the window's
  // display; an empty centre replaces an earlier one.
  if (live) {
    std::lock_guard lock(anchor_mu_);
    anchor_ = monitor_centre;
  }
  set_fullscreen(live);
  return live;
}

std::optional<DesktopPoint> FullscreenHold::anchor() const {
  std::lock_guard lock(anchor_mu_);
  return anchor_;
}

bool FullscreenHold::hold_fullscreen() {
  if (!is_fullscreen()) return false;
  {
    std::lock_guard lock(hold_mu_);
    const std::uint64_t now = clock_.now_us();
    // Only the deadline moves and seen_gap stays. Going back to Armed would wait for a stop that
    // has already come.
    if (hold_.kind == HoldKind::Transition) {
      hold_.deadline_us = now + kTransitionUs;
    } else {
      hold_ = HoldState{HoldKind::Armed, now + kArmedUs, false};
    }
  }
  logging::info(kTarget, "tam ekran geçiş boyunca açık tutulacak");
  return true;
}

void FullscreenHold::hold_on_stream_end() {
  bool kept = false;
  {
    std::lock_guard lock(hold_mu_);
    const std::uint64_t now = clock_.now_us();
    if (hold_.kind == HoldKind::Armed) {
      // The comparison is strict: a stop 2,999,999 us after arming starts the transition, one at
      // 3,000,000 us does not.
      hold_ = now < hold_.deadline_us ? HoldState{HoldKind::Transition, now + kTransitionUs, false} : HoldState{};
    }
    kept = hold_.kind != HoldKind::Idle && now < hold_.deadline_us;
  }
  HoldLinks links;
  {
    std::lock_guard lock(links_mu_);
    links = links_;
  }
  if (kept) {
    logging::info(kTarget, "yayın kapanıyor: tam ekran geçiş için açık tutuluyor");
  } else {
    // Also resets a transition whose deadline has passed but which no tick has ended yet.
    set_fullscreen(false);
    if (links.clear_overlay) links.clear_overlay();
  }
  if (links.clear_frame) links.clear_frame();
}

bool FullscreenHold::tick(bool live) {
  bool expired = false;
  bool held = false;
  {
    std::lock_guard lock(hold_mu_);
    const std::uint64_t now = clock_.now_us();
    switch (hold_.kind) {
      case HoldKind::Idle: break;
      case HoldKind::Armed:
        // Expires quietly: no stop has come, so the flag and the overlay are left alone.
        if (now >= hold_.deadline_us) hold_ = HoldState{};
        break;
      case HoldKind::Transition:
        // Tested before the deadline, so a new stream first seen by a late tick still keeps full
        // screen.
        if (hold_.seen_gap && live) {
          hold_ = HoldState{};
        } else if (now >= hold_.deadline_us) {
          hold_ = HoldState{};
          // If a stream is live although no gap was seen, the hold ends but full screen stays.
          expired = !live;
        } else if (!live) {
          hold_.seen_gap = true;
        }
        break;
    }
    held = hold_.kind != HoldKind::Idle && now < hold_.deadline_us;
  }
  if (expired) {
    logging::info(kTarget, "geçişte yeni yayın gelmedi: tam ekran kapatılıyor");
    set_fullscreen(false);
    // The hold kept the overlay for the stream that did not come; nothing shows it any more.
    std::function<void()> clear_overlay;
    {
      std::lock_guard lock(links_mu_);
      clear_overlay = links_.clear_overlay;
    }
    if (clear_overlay) clear_overlay();
  }
  return !live && held && is_fullscreen();
}

HoldState FullscreenHold::state() const {
  std::lock_guard lock(hold_mu_);
  return hold_;
}

FullscreenHold& fullscreen_hold() {
  static FullscreenHold hold(base::steady_clock());
  return hold;
}

}  // namespace orvane::stream::hold
