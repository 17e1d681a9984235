// The player's cost per 5 ms Opus packet: decode, gain, controller and queueing, on a device that
// takes 5 ms per packet, so the controller holds its steady state. Reports the queue it settles at.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/clock.h"
#include "stream/audio/audio_decoder.h"
#include "stream/audio/playback_settings.h"
#include "stream/audio/tests/tone_fixture.h"

namespace {

using namespace orvane::stream::audio;

// Pulls 5 ms of stereo (1920 bytes) for every packet handed over, once running.
class PacedSink final : public AudioSink {
 public:
  std::int64_t queued_bytes() const override { return queued_; }
  void queue(std::span<const float> samples) override {
    queued_ += static_cast<std::int64_t>(samples.size_bytes());
    if (running_) queued_ = std::max<std::int64_t>(queued_ - 1920, 0);
  }
  void pause() override { running_ = false; }
  void resume() override { running_ = true; }

 private:
  std::int64_t queued_ = 0;
  bool running_ = false;
};

void BM_AudioPacket(benchmark::State& state) {
  set_output_gain(0.8, false);
  base::ManualClock clock;
  auto decoder = std::move(*AudioDecoder::create(
      [](int, int) -> base::Expected<std::unique_ptr<AudioSink>, std::string> {
        return std::unique_ptr<AudioSink>(std::make_unique<PacedSink>());
      },
      clock));
  decoder->audio_init(2, 0x3, halvex::stream::OpusMultistreamConfig{48000, 2, 1, 1, 240, {0, 1}});
  const auto packets = testing::stereo_tone_packets(440, 1000, 400);
  std::size_t next = 0;
  for (auto _ : state) {
    decoder->play_packet(packets[next], std::chrono::milliseconds(0));
    clock.advance_ms(5);
    next = (next + 1) % packets.size();
  }
  const AudioFigures figures = decoder->figures();
  state.counters["queued_ms"] = figures.queued_ms;
  if (figures.playout) state.counters["target_ms"] = figures.playout->target_ms;
}

BENCHMARK(BM_AudioPacket)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
