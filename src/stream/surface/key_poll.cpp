/*
 * Compares each keyboard snapshot with the one before, gathers new presses into a burst and
 * reports it once it passes the count, age and gap tests. Times must not run backwards, since the
 * ages are unsigned differences.
 */
#include "stream/surface/key_poll.h"

#include "stream/surface/keymap_bits.h"

namespace orvane::stream::surface {
namespace {

constexpr std::uint64_t kBurstMinimumUs = 500'000;
constexpr std::uint64_t kReportGapUs = 10'000'000;
constexpr std::uint32_t kPressesBeforeReport = 2;
// Keycodes below 8 do not exist in X.
constexpr std::size_t kFirstKeycode = 8;

}  // namespace

PressedKeys pressed_keys_from_keymap(const char keymap[32]) {
  PressedKeys keys;
  for (std::size_t code = kFirstKeycode; code < keys.size(); ++code) {
    // Keycode 38 is bit 6 of byte 4; the cast avoids sign extension.
    if ((static_cast<unsigned char>(keymap[code / 8]) >> (code % 8)) & 1U) keys.set(code);
  }
  return keys;
}

bool KeyPoll::poll(bool active, const PressedKeys& pressed, std::uint32_t surface_keys, std::uint64_t now_us) {
  // The last report time is kept, so the gap still holds after a pause.
  if (!active) {
    previous_.reset();
    burst_.reset();
    return false;
  }
  // With no earlier snapshot, keys already held count as new.
  const PressedKeys fresh = previous_ ? (pressed & ~*previous_) : pressed;
  const auto new_presses = static_cast<std::uint32_t>(fresh.count());
  previous_ = pressed;

  // A changed count means a key reached the surface, so the old burst is dropped.
  if (!burst_ || burst_->surface_keys_at_start != surface_keys) {
    if (new_presses == 0) {
      burst_.reset();
      return false;
    }
    burst_ = Burst{now_us, new_presses, surface_keys};
  } else {
    burst_->presses += new_presses;
  }

  if (burst_->presses <= kPressesBeforeReport) return false;
  if (now_us - burst_->started_us < kBurstMinimumUs) return false;
  // The burst is kept here and can still be reported once the gap has passed.
  if (last_report_us_ && now_us - *last_report_us_ < kReportGapUs) return false;
  last_report_us_ = now_us;
  burst_.reset();
  return true;
}

}  // namespace orvane::stream::surface
