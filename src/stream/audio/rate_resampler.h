#pragma once
// Plays interleaved float samples faster or slower than their rate, for the playout controller's
// small rate nudges. SDL2 has no frequency ratio, so the samples are resampled before they are
// queued: at rate r the input is treated as sampled at rate x r and converted to the output rate.
// libswresample does it (it comes with FFmpeg, which the player already uses, and its flush hands
// back what its filter still holds, so a rate change loses no samples); SDL's own audio stream
// would serve too, but keeping the resampling here keeps the SDL layer to device calls and lets
// the resampling be checked without a device. At rate 1 the samples pass untouched.

#include <cstdint>
#include <span>
#include <vector>

extern "C" {
struct SwrContext;
}

namespace orvane::stream::audio {

class RateResampler {
 public:
  RateResampler(int sample_rate, int channels);
  ~RateResampler();
  RateResampler(const RateResampler&) = delete;
  RateResampler& operator=(const RateResampler&) = delete;

  // Takes effect for the next block; what the old rate still holds comes out first.
  void set_rate(float rate);
  float rate() const { return rate_; }

  // The block as it should be queued: the input itself at rate 1 with nothing held back, else
  // a view of `out` (reused, grown as needed).
  std::span<const float> process(std::span<const float> in, std::vector<float>& out);

 private:
  void flush_into_tail();

  int sample_rate_;
  int channels_;
  float rate_ = 1.0F;
  SwrContext* swr_ = nullptr;
  std::vector<float> tail_;  // flushed output of the previous rate, queued before the next block
};

}  // namespace orvane::stream::audio
