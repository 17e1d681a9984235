/*
 * Resamples blocks with libswresample while the rate differs from 1. A rate change drains the old
 * converter into tail_ and sets up a new one, and the next process call puts that tail ahead of
 * its own samples, so the sound keeps its order. A null swr_ means pass-through, at rate 1 as well
 * as after a failed set-up.
 */
#include "stream/audio/rate_resampler.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace orvane::stream::audio {

RateResampler::RateResampler(int sample_rate, int channels) : sample_rate_(sample_rate), channels_(channels) {}

RateResampler::~RateResampler() {
  swr_free(&swr_);
}

void RateResampler::flush_into_tail() {
  if (swr_ == nullptr) return;
  const int room = swr_get_out_samples(swr_, 0);
  if (room > 0) {
    const std::size_t start = tail_.size();
    tail_.resize(start + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
    auto* out = reinterpret_cast<std::uint8_t*>(tail_.data() + start);
    // Null input tells swr_convert to flush what its filter holds.
    const int got = swr_convert(swr_, &out, room, nullptr, 0);
    tail_.resize(start + static_cast<std::size_t>(got > 0 ? got : 0) * static_cast<std::size_t>(channels_));
  }
  swr_free(&swr_);
}

void RateResampler::set_rate(float rate) {
  // An unchanged rate keeps the converter and its filter state.
  if (rate == rate_) return;
  flush_into_tail();
  rate_ = rate;
  if (rate == 1.0F) return;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels_);
  // At 48000 Hz and rate 1.01 the input counts as 48480 Hz, so 48480 input frames shrink to 48000
  // and play in one second.
  const int in_rate = static_cast<int>(std::lround(static_cast<double>(sample_rate_) * rate));
  if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, sample_rate_, &layout, AV_SAMPLE_FMT_FLT, in_rate, 0,
                          nullptr) < 0 ||
      swr_init(swr_) < 0) {
    // Without a resampler the block plays at its own rate: the controller's nudge is lost, the
    // sound is not.
    swr_free(&swr_);
  }
  av_channel_layout_uninit(&layout);
}

std::span<const float> RateResampler::process(std::span<const float> in, std::vector<float>& out) {
  if (swr_ == nullptr && tail_.empty()) return in;
  out.assign(tail_.begin(), tail_.end());
  tail_.clear();
  const int in_frames = static_cast<int>(in.size() / static_cast<std::size_t>(channels_));
  if (swr_ == nullptr) {
    out.insert(out.end(), in.begin(), in.end());
    return out;
  }
  const int room = swr_get_out_samples(swr_, in_frames);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(room > 0 ? room : 0) * static_cast<std::size_t>(channels_));
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
  const auto* src = reinterpret_cast<const std::uint8_t*>(in.data());
  const int got = swr_convert(swr_, &dst, room, &src, in_frames);
  // room is an upper bound and the filter may hold frames back, so the block is cut to what came
  // out; an error counts as no frames.
  out.resize(start + static_cast<std::size_t>(got > 0 ? got : 0) * static_cast<std::size_t>(channels_));
  return out;
}

}  // namespace orvane::stream::audio
