/*
 * Checks that the resampler changes playing speed by the requested ratio, in both length and
 * pitch, and passes audio through untouched at the normal rate. A generated sine is fed in 5 ms
 * blocks, the output frames are counted, and a Goertzel filter measures where the tone ended up.
 */
#include "stream/audio/rate_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "stream/audio/tests/tone_fixture.h"

namespace orvane::stream::audio {
namespace {

// Interleaved 48 kHz stereo with the same sample on both sides, so measuring one channel is
// enough.
std::vector<float> stereo_sine(double hz, int frames) {
  std::vector<float> out(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto s = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    out[2 * static_cast<std::size_t>(i)] = s;
    out[2 * static_cast<std::size_t>(i) + 1] = s;
  }
  return out;
}

// Plays `seconds` of a tone in 5 ms blocks and counts the frames that come out.
std::size_t frames_out(RateResampler& resampler, const std::vector<float>& tone, std::vector<float>* all = nullptr) {
  std::vector<float> scratch;
  std::size_t frames = 0;
  // 480 floats are 240 stereo frames, 5 ms at 48 kHz. The tone's size must be a multiple of 480,
  // or the last subspan would reach past its end; one second is 96000 floats, exactly 200 blocks.
  for (std::size_t at = 0; at < tone.size(); at += 480) {
    const auto block = resampler.process(std::span<const float>(tone).subspan(at, 480), scratch);
    frames += block.size() / 2;
    // Copied at once, because the returned view may lie in scratch, which the next call is given
    // again.
    if (all != nullptr) all->insert(all->end(), block.begin(), block.end());
  }
  return frames;
}

TEST(RateResampler, NormalRatePassesTheBlockItself) {
  RateResampler resampler(48000, 2);
  const auto tone = stereo_sine(1000, 240);
  std::vector<float> scratch;
  const auto block = resampler.process(tone, scratch);
  // Comparing pointers, not samples, shows that the input comes back without a copy.
  EXPECT_EQ(block.data(), tone.data());
  EXPECT_EQ(block.size(), tone.size());
}

TEST(RateResampler, FasterAndSlowerRatesShortenAndLengthenTheOutput) {
  struct Case {
    float rate;
  };
  const auto tone = stereo_sine(1000, 48000);  // one second
  for (const Case c : std::vector<Case>{{0.995F}, {1.005F}, {1.01F}}) {
    RateResampler resampler(48000, 2);
    resampler.set_rate(c.rate);
    std::vector<float> all;
    // Rate 0.995 gives about 48241 frames and 1.01 about 47525; the tolerance of 64 leaves room
    // for samples the filter still holds.
    const double expected = 48000.0 / c.rate;
    EXPECT_NEAR(static_cast<double>(frames_out(resampler, tone, &all)), expected, 64) << c.rate;
    // Played at the device's 48 kHz, a 1 kHz tone consumed r times faster sounds at r kHz.
    const std::span<const float> steady(all.data() + 4800, all.size() - 9600);
    // The steady part leaves out 4800 floats, or 50 ms, at each end. At rate 0.995 the tone must
    // show at 995 Hz rather than 1000 Hz, so an unshifted tone would fail.
    const double at_shift = testing::tone_power(steady, 2, 0, 1000 * c.rate);
    EXPECT_GT(at_shift, 0.9 * testing::tone_power(steady, 2, 0, 1000 * c.rate + 5)) << c.rate;
  }
}

TEST(RateResampler, RateChangeLosesNoSamples) {
  const auto tone = stereo_sine(1000, 48000);
  RateResampler resampler(48000, 2);
  resampler.set_rate(1.01F);
  const std::size_t fast = frames_out(resampler, tone);
  resampler.set_rate(1.0F);
  // The same resampler goes on, so the sum should be about 47525 + 48000 = 95525 frames.
  const std::size_t normal = frames_out(resampler, tone);
  // What the faster filter still held comes out before the first normal block.
  EXPECT_NEAR(static_cast<double>(fast + normal), 48000.0 / 1.01 + 48000.0, 2);
  EXPECT_EQ(resampler.rate(), 1.0F);
}

}  // namespace
}  // namespace orvane::stream::audio
