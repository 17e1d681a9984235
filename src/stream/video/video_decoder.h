#pragma once
// The stream's video decoder: turns the host's H.264 or HEVC access units into pictures for the
// presenter with FFmpeg, on the GPU through VAAPI (pictures downloaded as NV12) or on the CPU with
// slice threads. Each picture replaces the newest one in the frame slot; nothing queues. After a
// decoding failure it drops frames until a key frame and asks for one at most every 200 ms. It
// feeds the stream's metrics and logs their summary every 5 seconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/bindings/handlers.hpp"
#include "stream/common/video_backend.h"
#include "stream/frame_slot/latest_frame_slot.h"
#include "stream/metrics/stream_metrics.h"

extern "C" {
struct AVBufferRef;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
}

namespace orvane::stream::video {

// Whether FFmpeg has an HEVC decoder, so HEVC can be offered to the host.
bool hevc_decoder_available();

// What the decoder works with besides its metrics; the plain open uses the process's.
struct DecoderSurroundings {
  const base::Clock& clock;
  LatestFrameSlot& slot;
  unsigned processors;  // logical processors; 0 when the system cannot tell
};

class LargePageFrames;
class SummaryThread;

class VideoDecoder final : public halvex::stream::VideoDecodeHandler {
 public:
  // pixels: the requested width times height, for the automatic backend choice.
  static base::Expected<std::unique_ptr<VideoDecoder>, std::string> open(std::shared_ptr<StreamMetrics> metrics,
                                                                         VideoBackend backend, std::uint32_t pixels);
  static base::Expected<std::unique_ptr<VideoDecoder>, std::string> open(std::shared_ptr<StreamMetrics> metrics,
                                                                         VideoBackend backend, std::uint32_t pixels,
                                                                         const DecoderSurroundings& surroundings);
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  std::int32_t video_setup(const halvex::stream::VideoSetup& setup) override;
  void video_start() override {}
  std::int32_t submit_frame(halvex::stream::EncodedFrame frame) override;
  void video_stop() override;
  std::uint32_t supported_formats() override;
  std::optional<halvex::stream::DecoderCapabilities> decoder_capabilities() override;

  // "vaapi", or "yazılım, <n> iş parçacığı".
  const std::string& decoder_name() const { return decoder_name_; }

 private:
  VideoDecoder(std::shared_ptr<StreamMetrics> metrics, const DecoderSurroundings& surroundings);
  std::int32_t fail(std::string_view call, int code);
  std::int32_t request_key_frame();
  void log_ffmpeg_error(std::string_view call, int code);
  void receive_pictures();
  void stop_summary();

  std::shared_ptr<StreamMetrics> metrics_;
  const base::Clock& clock_;
  LatestFrameSlot& slot_;
  std::string decoder_name_;
  std::optional<std::uint32_t> slices_per_frame_;
  std::optional<std::uint64_t> last_idr_request_us_;
  AVBufferRef* hw_device_ = nullptr;
  // Before the context, which takes its software pictures from it.
  std::unique_ptr<LargePageFrames> frame_buffers_;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::uint64_t error_count_ = 0;
  bool awaiting_idr_ = false;
  bool caps_logged_ = false;
  bool format_warned_ = false;
  std::shared_ptr<SummaryThread> summary_;
};

}  // namespace orvane::stream::video
