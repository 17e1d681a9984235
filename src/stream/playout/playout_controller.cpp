/*
 * Decides on each audio call whether to queue the incoming bytes, pause or resume the device, or
 * change the playout rate. An overfull queue is handled first, then priming, then an empty queue,
 * and only steady playing reaches the two-second windows that tune the target and the rate. Levels
 * are kept in bytes and divided by bytes_per_ms_ for milliseconds, so that value must not be zero.
 */
#include "stream/playout/playout_controller.h"

#include <algorithm>
#include <cmath>

namespace orvane::stream::playout {
namespace {

constexpr double kOverfullMs = 300;
constexpr std::uint64_t kStallAfterUs = 1'000'000;
constexpr std::uint64_t kWindowUs = 2'000'000;
constexpr std::uint64_t kCalmUs = 30'000'000;
constexpr double kPeakHalfLifeS = 5;
constexpr double kMinTargetMs = 10;
constexpr double kMaxTargetMs = 60;
constexpr double kPrimeMs = 20;
constexpr double kMaxPrimeMs = 200;
constexpr double kDipMs = 2;

double elapsed_s(std::uint64_t since_us, std::uint64_t now_us) {
  return now_us > since_us ? static_cast<double>(now_us - since_us) / 1e6 : 0.0;
}

// The order test comes first because an earlier now_us would wrap the unsigned difference to a
// huge span.
bool at_least(std::uint64_t since_us, std::uint64_t now_us, std::uint64_t span_us) {
  return now_us >= since_us && now_us - since_us >= span_us;
}

}  // namespace

PlayoutController::PlayoutController(double bytes_per_ms)
    : bytes_per_ms_(bytes_per_ms), prime_level_(kPrimeMs * bytes_per_ms) {}

PlayoutDecision PlayoutController::decide(std::int64_t queued, std::int64_t incoming, std::uint64_t now_us) {
  PlayoutDecision decision;
  const double q = static_cast<double>(std::max<std::int64_t>(queued, 0));
  const double in = static_cast<double>(std::max<std::int64_t>(incoming, 0));

  if (q > kOverfullMs * bytes_per_ms_) {
    stats_.discarded += 1;
    decision.put = false;
    if (!overfull_since_us_) overfull_since_us_ = now_us;
    if (at_least(*overfull_since_us_, now_us, kStallAfterUs)) {
      // Clearing the start makes a lasting stall report again only after another full second.
      overfull_since_us_.reset();
      decision.stalled = true;
    }
    return decision;
  }
  overfull_since_us_.reset();

  // The peak halves every 5 s: 40 ms falls to 20 ms after 5 s and to 10 ms after 10 s.
  if (last_call_us_) pull_peak_ *= std::exp2(-elapsed_s(*last_call_us_, now_us) / kPeakHalfLifeS);
  last_call_us_ = now_us;

  // The drop from the level expected after the last call is what the device pulled: 40 ms expected
  // and 25 ms found means 15 ms.
  if (ref_level_ && *ref_level_ > q) {
    const double pulled = std::max(pull_peak_, *ref_level_ - q);
    if (!std::isnan(pulled)) pull_peak_ = pulled;
  }
  stats_.pull_peak_ms = pull_peak_ / bytes_per_ms_;

  if (!playing_) {
    const double level = q + in;
    if (level >= prime_level_) {
      playing_ = true;
      window_start_us_ = now_us;
      window_min_.reset();
      ref_level_ = level;
      decision.device = DeviceAction::Resume;
    }
    return decision;
  }

  if (queued <= 0) {
    target_ms_ = std::min(target_ms_ + 10, kMaxTargetMs);
    stats_.target_ms = target_ms_;
    last_target_change_us_ = now_us;
    // With a target raised to 30 ms and a peak of 15 ms this is max(30, 30 + 20 + 15) = 65 ms,
    // within the 20 to 200 ms limits.
    const double wanted = std::max(2 * pull_peak_, (target_ms_ + kPrimeMs) * bytes_per_ms_ + pull_peak_);
    prime_level_ = std::clamp(wanted, kPrimeMs * bytes_per_ms_, kMaxPrimeMs * bytes_per_ms_);
    playing_ = false;
    stats_.reprimes += 1;
    ref_level_.reset();
    decision.device = DeviceAction::Pause;
    if (rate_index_ != kNormalRateIndex) step_rate(kNormalRateIndex, decision);
    return decision;
  }

  window_min_ = window_min_ ? std::min(*window_min_, q) : q;
  ref_level_ = q + in;
  if (!window_start_us_) window_start_us_ = now_us;
  if (!at_least(*window_start_us_, now_us, kWindowUs)) return decision;
  evaluate_window(now_us, decision);
  return decision;
}

void PlayoutController::evaluate_window(std::uint64_t now_us, PlayoutDecision& decision) {
  // decide fills window_min_ just before calling, so it is never empty here.
  const double m = *window_min_ / bytes_per_ms_;
  stats_.window_min_ms = m;
  window_start_us_ = now_us;
  window_min_.reset();

  if (m < kDipMs) {
    target_ms_ = std::min(target_ms_ + 5, kMaxTargetMs);
    stats_.target_ms = target_ms_;
    last_target_change_us_ = now_us;
  } else {
    // The first window without a dip only starts the calm period.
    if (!last_target_change_us_) last_target_change_us_ = now_us;
    if (at_least(*last_target_change_us_, now_us, kCalmUs)) {
      target_ms_ = std::max(target_ms_ - 5, kMinTargetMs);
      stats_.target_ms = target_ms_;
      last_target_change_us_ = now_us;
    }
  }

  std::uint64_t wanted = 0;
  if (target_ms_ <= m) {
    // With target 20 and peak 40 ms, upper is 20 + max(20, 30) = 50: a minimum of 35 gives index
    // 1, 90 gives 2 and 101 gives 3.
    const double upper = target_ms_ + std::max(0.5 * pull_peak_ / bytes_per_ms_, 30.0);
    wanted = m <= upper ? 1 : (m <= upper + 50 ? 2 : 3);
  }

  const std::uint64_t current = rate_index_;
  if (wanted == current) {
    last_direction_ = 0;
    direction_count_ = 0;
    return;
  }
  const std::int8_t direction = wanted > current ? 1 : -1;
  if (direction == last_direction_) {
    if (direction_count_ < 255) direction_count_ += 1;
  } else {
    last_direction_ = direction;
    direction_count_ = 1;
  }
  // Two windows in a row must agree before a step, so one odd window changes nothing; a dip below
  // 2 ms steps down at once.
  const bool step = direction_count_ >= 2 || (direction < 0 && m < kDipMs);
  if (!step) return;
  direction_count_ = 0;
  // Moves one index at a time, even when the wanted one is further away, and so stays between 0
  // and 3.
  step_rate(direction > 0 ? current + 1 : current - 1, decision);
}

void PlayoutController::step_rate(std::uint64_t index, PlayoutDecision& decision) {
  rate_index_ = index;
  stats_.rate = kPlayoutRates[index];
  stats_.rate_changes += 1;
  decision.set_rate = true;
  decision.rate = kPlayoutRates[index];
}

}  // namespace orvane::stream::playout
