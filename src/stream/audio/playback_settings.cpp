/*
 * Holds the gain in one atomic float, so the thread that sets it and the thread that reads it need
 * no lock.
 */
#include "stream/audio/playback_settings.h"

#include <algorithm>
#include <atomic>

#include "stream/audio/output_gain.h"

namespace orvane::stream::audio {
namespace {

std::atomic<float> current_gain{1.0F};

}  // namespace

float gain_of(double volume, bool muted) {
  if (muted || !(volume > 0)) return 0.0F;  // also a volume that is not a number
  return static_cast<float>(std::min(volume, 1.0));
}

void set_output_gain(double volume, bool muted) {
  // Relaxed order suffices, as no other data is published along with the gain.
  current_gain.store(gain_of(volume, muted), std::memory_order_relaxed);
}

float output_gain() {
  return current_gain.load(std::memory_order_relaxed);
}

}  // namespace orvane::stream::audio
