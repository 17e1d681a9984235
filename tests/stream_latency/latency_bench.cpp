// The client's share of a stream's latency at 1080p60, from the last packet of a frame to its
// present, stage by stage: receive (last packet in to the frame built), queue (to the decoder
// taking it), decode (to the picture in the frame slot), present (to SDL's present returning).
// The real streaming core receives the stand-in host's x264 video on loopback, the FFmpeg decoder
// decodes it in software, and the presenter shows it full screen on SDL's software renderer on
// this thread, ticked as in the program: by each decoded picture and by the 4 ms ticker. Reports
// p50 and p99 of each stage and of their sum in milliseconds. Needs an X display (xvfb-run).

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/hex.h"
#include "base/random_bytes.h"
#include "host_process.h"
#include "main_loop.h"
#include "stream/bindings/connection.hpp"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/hold/fullscreen_hold.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/presenter/presenter.h"
#include "stream/presenter/tick_gate.h"
#include "stream/presenter/ticker.h"
#include "stream/surface/embedded_target.h"
#include "stream/video/video_decoder.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace hs = halvex::stream;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
// The window's creation and the first key frame stay out of the figures.
constexpr auto kWarmUp = 3s;
constexpr auto kMeasured = 20s;

// Only the stream's end matters here.
struct QuietListener final : hs::HostEventHandler, hs::ConnectionProgressHandler {
  explicit QuietListener(std::shared_ptr<std::atomic<int>> ended) : ended(std::move(ended)) {}
  std::shared_ptr<std::atomic<int>> ended;
  void on_stage_begin(int32_t) override {}
  void on_stage_done(int32_t) override {}
  void on_stage_error(int32_t, int32_t) override {}
  void on_connected() override {}
  void on_log_line(std::string_view) override {}
  void on_quality_change(int32_t) override {}
  void on_hdr_toggle(bool, std::optional<hs::HdrMetadata>) override {}
  void on_rumble(uint16_t, uint16_t, uint16_t) override {}
  void on_trigger_rumble(uint16_t, uint16_t, uint16_t) override {}
  void on_motion_request(uint16_t, uint8_t, uint16_t) override {}
  void on_trigger_effect(uint16_t, uint8_t, uint8_t, uint8_t, std::span<const uint8_t, 10>,
                         std::span<const uint8_t, 10>) override {}
  void on_led_colour(uint16_t, uint8_t, uint8_t, uint8_t) override {}
  void on_terminated(int32_t code) override { ended->store(code == 0 ? 1 : code); }
};

struct SilentPlayer final : hs::AudioRenderHandler {
  int32_t audio_init(uint8_t, uint16_t, const hs::OpusMultistreamConfig&) override { return 0; }
  void audio_start() override {}
  void audio_stop() override {}
  void play_packet(std::span<const uint8_t>, std::chrono::milliseconds) override {}
};

hs::StreamSettings settings_1080p60() {
  hs::StreamSettings s;
  s.width = kWidth;
  s.height = kHeight;
  s.fps = kFps;
  s.refresh_rate_x100 = kFps * 100;
  s.bitrate_kbps = 20000;
  s.video_formats = hs::VideoFormat::H264;
  return s;
}

void report(benchmark::State& state, const char* name, const stream::StageStats& stats) {
  state.counters[std::string(name) + "_p50_ms"] = stats.p50;
  state.counters[std::string(name) + "_p99_ms"] = stats.p99;
}

void BM_ClientLatency1080p60(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run under xvfb-run");
    return;
  }
  setenv("SDL_RENDER_DRIVER", "software", 0);

  std::array<uint8_t, 16> key{};
  base::random_bytes(key);
  const uint32_t key_id = 0x4C415431;
  standin::testing::HostProcess host({"--profile", "gfe-431", "--media", "real", "--rikey", base::to_hex(key),
                                      "--rikeyid", std::to_string(key_id), "--max-seconds", "120"});
  if (!host.ok()) {
    state.SkipWithError("the stand-in host did not start");
    return;
  }

  const base::Clock& clock = base::steady_clock();
  auto metrics = std::make_shared<stream::StreamMetrics>(clock);
  stream::LatestFrameSlot slot;
  bench::MainLoop loop;
  stream::hold::FullscreenHold hold(clock);
  stream::surface::EmbeddedTargetSlot targets;
  stream::presenter::PresenterLinks links;
  links.live = [] { return true; };
  links.metrics = metrics;
  stream::presenter::Presenter presenter(clock, std::move(links), hold, targets, nullptr, slot);
  hold.set_fullscreen_command(true, true, std::nullopt);
  auto gate = std::make_shared<stream::presenter::TickGate>(
      [&loop](std::function<void()> job) { return loop.post(std::move(job)); }, [&presenter] { presenter.tick(); });
  slot.set_tick_request([gate] { gate->request(); });
  std::thread ticker([gate] {
    stream::presenter::run_ticker(*gate, [] { std::this_thread::sleep_for(stream::presenter::kTickerPeriod); });
  });
  auto finish = [&] {
    loop.close();
    ticker.join();
    slot.set_tick_request(nullptr);
  };

  auto decoder = stream::video::VideoDecoder::open(
      metrics, stream::VideoBackend::Software, kWidth * kHeight,
      stream::video::DecoderSurroundings{clock, slot, std::thread::hardware_concurrency()});
  if (!decoder) {
    finish();
    state.SkipWithError(decoder.error().c_str());
    return;
  }
  hs::HostConnectInfo info;
  info.address = "127.0.0.1";
  info.rtsp_session_url = host.start().value("session_url", "");
  info.app_version = halvex::ServerVersion{7, 1, 431, 0, halvex::ServerType::NvidiaGameStream};
  info.server_codec_mode_support = 0x1;  // H.264
  info.rikey = key;
  info.rikeyid = key_id;
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto connection = hs::start_connection(hs::acquire_instance(), info, settings_1080p60(),
                                         std::make_unique<QuietListener>(ended), std::make_unique<QuietListener>(ended),
                                         std::move(*decoder), std::make_unique<SilentPlayer>());
  if (!connection) {
    finish();
    state.SkipWithError((std::string("the stream did not start: ") + connection.error().text()).c_str());
    return;
  }

  for (auto _ : state) {
    loop.run_until(std::chrono::steady_clock::now() + kWarmUp);
    metrics->reset_for_stream(stream::PipelineInfo{});
    loop.run_until(std::chrono::steady_clock::now() + kMeasured);
  }
  const stream::ClientLatency latency = metrics->client_latency();
  const stream::MetricsSnapshot snapshot = metrics->snapshot();
  std::move(*connection).stop();
  finish();
  if (ended->load() != 0) state.SkipWithError("the stream ended early");

  report(state, "receive", latency.receive);
  report(state, "queue", latency.queue);
  report(state, "decode", latency.decode);
  report(state, "present", latency.present);
  report(state, "total", latency.total);
  state.counters["decoded"] = static_cast<double>(snapshot.frames.decoded);
  state.counters["presented"] = static_cast<double>(latency.total.n);
  state.counters["decoded_per_s"] = snapshot.frames.decoded_per_second;
}
BENCHMARK(BM_ClientLatency1080p60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
