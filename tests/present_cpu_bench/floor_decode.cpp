#include "floor_decode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "video_frames_file.h"
#include "video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvane::present_bench {
namespace {

// Adds user and system time of the whole process, so the decoder's slice threads are counted, and
// so is any other thread running meanwhile. A timeval of 1 s and 500000 µs gives 1.5.
double rusage_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int client_slice_threads() {
  // The decoder's own rule: one thread per processor, at most 4.
  return std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
}

// The error string must be given and be empty on entry, since the loop takes any text in it as a
// failure of the last picture.
EncodedFrames encode_host_frames(int width, int height, int fps, int count, const std::string& picture, int stream_kbps,
                                 std::string* error) {
  standin::Options options;
  options.media = standin::Options::Media::Real;
  options.picture = picture == "game" ? standin::PictureKind::Game : standin::PictureKind::Quadrants;
  standin::Negotiated negotiated;
  negotiated.codec = standin::Codec::H264;
  negotiated.width = width;
  negotiated.height = height;
  negotiated.fps = fps;
  // As many slices as the decoder has threads, so that each thread can have one to work on.
  negotiated.slices = client_slice_threads();
  // The client asks a host on the local network for 80 % of its stream rate as video.
  negotiated.bitrate_kbps = stream_kbps * 8 / 10;
  auto source = standin::VideoSource::open(options, negotiated, fps, error);
  EncodedFrames frames{width, height, fps, {}, {}};
  if (!source) return frames;
  // The game-like picture: the host encodes two intervals live, then sends the second again.
  const int interval = source->encoder_params()->key_interval;
  const bool game = options.picture == standin::PictureKind::Game;
  // The game picture ignores count. With a key interval of 60, 180 pictures are made, 1 to 120 are
  // dropped below and 121 to 180 are kept.
  const int made = game ? 3 * interval : count;
  for (int i = 1; i <= made; ++i) {
    auto unit = source->next(std::uint32_t(i), false, error);
    if (!error->empty()) {
      frames.units.clear();
      frames.keys.clear();
      return frames;
    }
    if (!unit || (game && i <= 2 * interval)) continue;
    frames.units.push_back(std::move(unit->bytes));
    frames.keys.push_back(unit->key);
  }
  // run_floor plays the list in a circle, so the step from the last unit back to the first must
  // land on a key frame. An empty list fails here too.
  if (frames.keys.empty() || !frames.keys.front()) {
    *error = "the frames do not start with a key frame";
    frames.units.clear();
    frames.keys.clear();
  }
  return frames;
}

bool store_host_frames(const EncodedFrames& frames, const std::string& path, std::string* error) {
  standin::StoredFrames stored;
  stored.width = frames.width;
  stored.height = frames.height;
  for (std::size_t i = 0; i < frames.units.size(); ++i) stored.units.push_back({frames.units[i], frames.keys[i]});
  return standin::write_stored_frames(path, stored, error);
}

// Needs at least one unit and an fps above zero, because it divides by both.
FloorRun run_floor(const EncodedFrames& frames, std::chrono::milliseconds duration, std::string* error) {
  FloorRun run;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (context == nullptr) {
    *error = "no H.264 decoder";
    return run;
  }
  context->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
  context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  // Slice threads split one picture among them, so unlike frame threads they add no delay of whole
  // frames.
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = client_slice_threads();
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  if (avcodec_open2(context, codec, nullptr) < 0) {
    *error = "avcodec_open2 failed";
  } else {
    // At 60 fps this is 16666666 ns; the fraction is cut off.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / frames.fps);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = rusage_seconds();
    auto next = start;
    for (std::size_t i = 0; std::chrono::steady_clock::now() - start < duration; ++i) {
      const auto& unit = frames.units[i % frames.units.size()];
      // The unit is copied into a packet of libavcodec's own, because the decoder may read a
      // little past the end and av_new_packet provides that padding.
      av_new_packet(packet, int(unit.size()));
      std::copy(unit.begin(), unit.end(), packet->data);
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      // One packet can yield no picture or several, so the decoder is emptied before the next
      // packet is sent.
      while (avcodec_receive_frame(context, picture) == 0) {
        ++run.decoded;
        av_frame_unref(picture);
      }
      // Counted from the planned time and not from now: after a slow decode the sleep returns at
      // once and the loop catches up, which keeps the average rate.
      next += period;
      std::this_thread::sleep_until(next);
    }
    run.cpu_seconds = rusage_seconds() - cpu_start;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return run;
}

}  // namespace orvane::present_bench
