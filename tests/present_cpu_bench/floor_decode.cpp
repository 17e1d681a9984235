#include "floor_decode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvane::present_bench {
namespace {

double rusage_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

EncodedFrames encode_host_frames(int width, int height, int fps, int count, std::string* error) {
  standin::VideoEncoderParams params;
  params.codec = standin::Codec::H264;
  params.width = width;
  params.height = height;
  params.fps = fps;
  params.slices = 4;
  params.key_interval = 2 * fps;
  auto encoder = standin::VideoEncoder::open(params, error);
  EncodedFrames frames{width, height, fps, {}};
  if (!encoder) return frames;
  for (int i = 1; i <= count; ++i) {
    auto picture = encoder->encode(std::uint32_t(i), false, error);
    if (picture) frames.units.push_back(std::move(picture->bytes));
    if (!error->empty()) {
      frames.units.clear();
      return frames;
    }
  }
  return frames;
}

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
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 4;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  if (avcodec_open2(context, codec, nullptr) < 0) {
    *error = "avcodec_open2 failed";
  } else {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / frames.fps);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = rusage_seconds();
    auto next = start;
    for (std::size_t i = 0; std::chrono::steady_clock::now() - start < duration; ++i) {
      const auto& unit = frames.units[i % frames.units.size()];
      av_new_packet(packet, int(unit.size()));
      std::copy(unit.begin(), unit.end(), packet->data);
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(context, picture) == 0) {
        ++run.decoded;
        av_frame_unref(picture);
      }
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

double process_cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields are counted after its last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace orvane::present_bench
