// Feeds Annex-B clips or Opus packets straight into the stream's decoders, without a host, and
// prints what came of them as one JSON object: the final metrics snapshot for video (with the
// key-frame requests), the player's figures for audio.
//
//   media_probe video <clip> <h264|hevc> <width> <height> <fps>
//       ORVANE_VIDEO_BACKEND picks the backend as in a stream; the clock moves one frame time per
//       unit, so key-frame requests are spaced as in a live stream.
//   media_probe audio <packets> <channels> <volume> <muted 0|1>
//       packets: each a 16-bit little-endian length and the bytes; a length of 0 is a lost packet.
//       Played at real pace (5 ms packets) through SDL's default device.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "annexb_units.h"
#include "base/clock.h"
#include "logging/pipeline.h"
#include "stream/audio/audio_decoder.h"
#include "stream/audio/main_thread_start.h"
#include "stream/audio/playback_settings.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/video/video_decoder.h"

namespace {

using namespace orvane;
using nlohmann::ordered_json;

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void install_logging() {
  auto filter = logging::LevelFilter::parse("info");
  logging::install_default_pipeline(std::make_unique<logging::Pipeline>(
      *filter, [](std::string_view line) { std::cerr << line << std::endl; }, std::vector<logging::Layer>{}));
}

int probe_video(int argc, char** argv) {
  if (argc < 7) return 2;
  const auto clip = read_file(argv[2]);
  const std::string codec_word = argv[3];
  const auto codec = codec_word == "hevc" ? media_probe::Codec::Hevc : media_probe::Codec::H264;
  const int width = std::atoi(argv[4]);
  const int height = std::atoi(argv[5]);
  const int fps = std::atoi(argv[6]);
  const auto frame_us = static_cast<std::uint64_t>(1'000'000 / (fps > 0 ? fps : 60));

  base::ManualClock clock;
  stream::LatestFrameSlot slot;
  auto metrics = std::make_shared<stream::StreamMetrics>(clock);
  const auto backend = stream::video_backend_from(std::getenv("ORVANE_VIDEO_BACKEND"));
  auto opened = stream::video::VideoDecoder::open(
      metrics, backend, static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height),
      stream::video::DecoderSurroundings{clock, slot, std::thread::hardware_concurrency()});
  if (!opened) {
    std::cerr << opened.error() << std::endl;
    return 1;
  }
  auto& decoder = **opened;
  const std::uint32_t format =
      codec == media_probe::Codec::Hevc ? halvex::stream::VideoFormat::H265 : halvex::stream::VideoFormat::H264;
  if (decoder.video_setup(halvex::stream::VideoSetup{format, width, height, fps}) != 0) return 1;

  ordered_json requests = ordered_json::array();
  std::int32_t index = 1;
  const auto units = media_probe::access_units(clip, codec);
  for (const auto& unit : units) {
    halvex::stream::EncodedFrame frame;
    frame.chunks.push_back({unit.bytes, halvex::stream::ChunkKind::Picture});
    frame.frame_index = index;
    frame.frame_kind = unit.key ? halvex::stream::FrameKind::Key : halvex::stream::FrameKind::Predicted;
    frame.display_at =
        std::chrono::microseconds(static_cast<std::int64_t>(index) * static_cast<std::int64_t>(frame_us));
    const std::uint64_t at_us = clock.now_us();
    if (decoder.submit_frame(std::move(frame)) != 0) {
      requests.push_back({{"unit", index - 1}, {"at_ms", static_cast<double>(at_us) / 1000.0}});
    }
    index += 1;
    clock.advance_us(frame_us);
  }
  decoder.video_stop();
  ordered_json out;
  out["units"] = units.size();
  out["key_units"] = std::count_if(units.begin(), units.end(), [](const auto& u) { return u.key; });
  out["slot_put_count"] = slot.take().put_count;
  out["idr_requests"] = requests;
  out["decoder_name"] = decoder.decoder_name();
  out["metrics"] = stream::to_json(metrics->snapshot());
  std::cout << out.dump() << std::endl;
  return 0;
}

// Jobs for the probe's main thread, which stands in for the program's event loop.
class MainLoop {
 public:
  bool post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
    return true;
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    wake_.notify_all();
  }
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      wake_.wait(lock, [this] { return done_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool done_ = false;
};

int probe_audio(int argc, char** argv) {
  if (argc < 6) return 2;
  const auto file = read_file(argv[2]);
  const int channels = std::atoi(argv[3]);
  stream::audio::set_output_gain(std::atof(argv[4]), std::string(argv[5]) == "1");

  std::vector<std::span<const std::uint8_t>> packets;
  for (std::size_t at = 0; at + 2 <= file.size();) {
    const std::size_t length = file[at] | (static_cast<std::size_t>(file[at + 1]) << 8);
    at += 2;
    if (at + length > file.size()) break;
    packets.emplace_back(file.data() + at, length);
    at += length;
  }

  MainLoop loop;
  stream::audio::set_main_thread_poster([&loop](std::function<void()> job) { return loop.post(std::move(job)); });
  ordered_json out;
  int status = 0;
  std::thread feeder([&] {
    auto made = stream::audio::AudioDecoder::create();
    if (!made) {
      std::cerr << made.error() << std::endl;
      status = 1;
      loop.finish();
      return;
    }
    auto& decoder = **made;
    const halvex::stream::OpusMultistreamConfig config{48000, channels, 1, channels == 2 ? 1 : 0, 240, {0, 1}};
    if (decoder.audio_init(static_cast<std::uint8_t>(channels), 0x3, config) != 0) status = 1;
    // Real pace, as the host sends: the disk driver writes at the device's own pace.
    auto next = std::chrono::steady_clock::now();
    for (const auto& packet : packets) {
      decoder.play_packet(packet, std::chrono::milliseconds(0));
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
    const auto figures = decoder.figures();
    out["packets_given"] = figures.packets_given;
    out["lost_packets"] = figures.lost_packets;
    out["reopen_count"] = figures.reopen_count;
    out["queued_ms_at_end"] = figures.queued_ms;
    if (figures.playout) {
      out["discarded"] = figures.playout->discarded;
      out["reprimes"] = figures.playout->reprimes;
      out["rate_changes"] = figures.playout->rate_changes;
      out["target_ms"] = figures.playout->target_ms;
    }
    out["output_open"] = figures.playout.has_value();
    // Let the device play what is queued before it closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(figures.queued_ms) + 100));
    decoder.audio_stop();
    loop.finish();
  });
  loop.run();
  feeder.join();
  stream::audio::set_main_thread_poster(nullptr);
  std::cout << out.dump() << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  install_logging();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "video") return probe_video(argc, argv);
  if (mode == "audio") return probe_audio(argc, argv);
  std::cerr << "usage: media_probe video <clip> <h264|hevc> <width> <height> <fps>\n"
               "       media_probe audio <packets> <channels> <volume> <muted 0|1>\n";
  return 2;
}
