// What real media cost the host per frame and per audio packet on one core (the game-like
// picture: one thread per slice). A live 1080p60 stream keeps up while a frame costs less than
// 16.7 ms; the counter "fps" says how many frames a second it manages, "frame_kb" their mean size.
#include <benchmark/benchmark.h>

#include "opus_tones.h"
#include "video_encoder.h"

namespace standin {
namespace {

void encode_1080p(benchmark::State& state, Codec codec, PictureKind picture = PictureKind::Quadrants) {
  VideoEncoderParams p;
  p.codec = codec;
  p.picture = picture;
  // What the client asks of a host for its 20 Mbit/s: 80 % of it for the video.
  p.bitrate_kbps = 16000;
  p.width = 1920;
  p.height = 1080;
  p.fps = 60;
  p.slices = static_cast<int>(state.range(0));
  p.key_interval = 120;
  std::string error;
  auto encoder = VideoEncoder::open(p, &error);
  if (!encoder) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint32_t frame = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto picture = encoder->encode(++frame, false, &error);
    if (picture) bytes += picture->bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frame_kb"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
}

void BM_H264_1080p60(benchmark::State& state) {
  encode_1080p(state, Codec::H264);
}
void BM_HEVC_1080p60(benchmark::State& state) {
  encode_1080p(state, Codec::HEVC);
}
void BM_H264_Game_1080p60(benchmark::State& state) {
  encode_1080p(state, Codec::H264, PictureKind::Game);
}
BENCHMARK(BM_H264_1080p60)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264_Game_1080p60)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HEVC_1080p60)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpusStereo5ms(benchmark::State& state) {
  std::string error;
  auto encoder = OpusToneEncoder::open(OpusLayout{}, 5, &error);
  if (!encoder) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(encoder->next(&error));
}
BENCHMARK(BM_OpusStereo5ms)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace standin

BENCHMARK_MAIN();
