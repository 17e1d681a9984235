// Cost of the video receive path per packet and per frame: decryption, the RTP video queue with
// Reed-Solomon repair of one lost data packet per FEC block, the depacketizer and the hand-over
// of each decode unit. One iteration is one second of video of the profile.
//
// Counters: per_packet and per_frame are CPU seconds per datagram and per frame; core_share is
// the fraction of one core that a second of video costs.
#include "connection.h"
#include "control_stream.h"
#include "core_instance.h"
#include "core_video.h"
#include "video_depacketizer.h"
#include "video_queue.h"
#include "video_stream.h"
#include "video_test_host.h"

#include <base/fatal.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace {

struct Profile {
  int fps;
  int bitrateKbps;
  int maxBlockData;  // 0: one FEC block per frame while it fits
};

const Profile profiles[] = {
    {60, 20000, 0},     // 1920x1080, 60 fps, 20 Mbit/s
    {120, 150000, 0},   // 3840x2160, 120 fps, 150 Mbit/s
    {120, 150000, 40},  // the same cut into four blocks per frame
};

int64_t submitted = 0;

int submit_nothing(CORE_ENCODED_FRAME*) {
  ++submitted;
  return CORE_FRAME_OK;
}

struct Second {
  std::vector<Bytes> datagrams;  // encrypted, one data packet per block already lost
  int frames = 0;
};

Second make_second(const Profile& profile, bool lose) {
  standin::VideoParams params = test_host_params(profile.maxBlockData);
  params.packet_size = 1392;
  params.fec_percent = 20;
  params.fps = profile.fps;
  VideoPacketizer host(params);
  standin::Key16 key;
  std::copy(core_instance.connection.settings.inputKey, core_instance.connection.settings.inputKey + 16, key.begin());
  standin::VideoSealer sealer(key);
  const int frameBytes = static_cast<int>(static_cast<int64_t>(profile.bitrateKbps) * 1000 / 8 / profile.fps);
  Second second;
  second.frames = profile.fps;
  for (uint32_t f = 1; f <= static_cast<uint32_t>(profile.fps); ++f) {
    Bytes picture = f == 1 ? h264_key_frame(frameBytes, f) : h264_predicted_frame(frameBytes, f);
    int block = -1;
    for (const VideoPacket& p : host.packetize(f, f == 1, picture)) {
      if (lose && !p.parity && p.block != block && p.shard == static_cast<int>(f % 3)) {
        block = p.block;
        continue;
      }
      std::optional<Bytes> sealed = sealer.seal(p.bytes, f);
      if (!sealed) base::fatal("the host could not seal a video datagram");
      second.datagrams.push_back(std::move(*sealed));
    }
  }
  return second;
}

void configure() {
  core_instance.connection = CORE_CONNECTION_STATE{};
  core_instance.connection.settings.maxPacketBytes = 1392;
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 431, -1};
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H264;
  core_instance.connection.rtsp.encryptionEnabled = CORE_ENCRYPTION_VIDEO;
  core_instance.connection.video.submitDecodeUnit = submit_nothing;
  core_instance.connection.video.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  for (int i = 0; i < 16; ++i) core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(i * 17);
}

void BM_VideoReceivePath(benchmark::State& state) {
  configure();
  // The requests of the video path (status window, frame FEC statuses, acknowledgements) go to
  // a control stream that is initialised but not connected.
  core_control_init();
  const Profile& profile = profiles[state.range(0)];
  const Second second = make_second(profile, state.range(1) != 0);
  int64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core_video_init();
    submitted = 0;
    state.ResumeTiming();
    uint8_t* buffer = nullptr;
    for (const Bytes& datagram : second.datagrams) {
      if (buffer == nullptr) buffer = core_video_alloc_packet_buffer();
      const uint8_t* encrypted = datagram.data();
      uint32_t frameIndex;
      std::memcpy(&frameIndex, encrypted + 12, sizeof(frameIndex));
      if (frameIndex != 0 && frameIndex < core_rtp_video_queue_frame_index(&core_instance.videoStream.queue)) continue;
      int length = core_video_decrypt_datagram(core_instance.videoStream.videoCipher, encrypted,
                                               static_cast<int>(datagram.size()), buffer);
      if (length < 0) std::abort();
      if (core_video_queue_datagram(buffer, length) == CORE_RTP_QUEUE_TAKEN) buffer = nullptr;
    }
    std::free(buffer);
    state.PauseTiming();
    delivered = submitted;
    core_video_destroy();
    state.ResumeTiming();
  }
  core_control_destroy();
  if (delivered != second.frames) {
    state.SkipWithError("frames were lost");
  }
  const double packets = static_cast<double>(second.datagrams.size());
  state.counters["packets"] = packets;
  state.counters["per_packet"] =
      benchmark::Counter(packets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(second.frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["core_share"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_VideoReceivePath)
    ->ArgNames({"profile", "loss"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
