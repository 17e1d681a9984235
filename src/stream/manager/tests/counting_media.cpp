#include "stream/manager/tests/counting_media.h"

#include <chrono>

namespace orvane::stream {

namespace {

namespace format = halvex::stream::VideoFormat;

class CountingVideo final : public halvex::stream::VideoDecodeHandler {
 public:
  // Keeps a reference to the clock, which must outlive the handler.
  CountingVideo(std::shared_ptr<StreamMetrics> metrics, const base::Clock& clock)
      : metrics_(std::move(metrics)), clock_(clock) {}

  int32_t video_setup(const halvex::stream::VideoSetup& setup) override {
    PipelineInfo pipeline;
    // Every format other than H265 is reported as H264.
    pipeline.codec = setup.format == format::H265 ? "video/x-h265" : "video/x-h264";
    pipeline.decoder = "ffmpeg (none)";
    pipeline.sink = "SDL";
    pipeline.width = static_cast<uint32_t>(setup.width);
    pipeline.height = static_cast<uint32_t>(setup.height);
    pipeline.redraw_rate = static_cast<uint32_t>(setup.redraw_rate);
    metrics_->reset_for_stream(std::move(pipeline));
    return 0;
  }
  void video_start() override {}
  int32_t submit_frame(halvex::stream::EncodedFrame frame) override {
    SubmitSample sample;
    sample.host_latency = frame.host_latency;
    sample.assembly = frame.assembly_time;
    sample.last_packet = frame.receive_time;
    sample.queue = frame.queue_time;
    // Nanoseconds of the display time: 16 ms becomes 16,000,000.
    sample.timestamp = std::chrono::duration_cast<std::chrono::nanoseconds>(frame.display_at).count();
    sample.frame_index = static_cast<uint32_t>(frame.frame_index);
    metrics_->record_submitted(sample);
    // Uses the timestamp just submitted, so both records describe the same frame, and follows the
    // submission as in a real decoder.
    metrics_->record_decoded(sample.timestamp, metrics_now(clock_));
    return 0;
  }
  void video_stop() override { metrics_->mark_stopped(); }
  uint32_t supported_formats() override { return format::H264 | format::H265; }
  std::optional<halvex::stream::DecoderCapabilities> decoder_capabilities() override {
    return halvex::stream::DecoderCapabilities{};
  }

 private:
  std::shared_ptr<StreamMetrics> metrics_;
  const base::Clock& clock_;
};

class AcceptingAudio final : public halvex::stream::AudioRenderHandler {
 public:
  int32_t audio_init(uint8_t, uint16_t, const halvex::stream::OpusMultistreamConfig&) override { return 0; }
  void audio_start() override {}
  void audio_stop() override {}
  void play_packet(std::span<const uint8_t>, std::chrono::milliseconds) override {}
};

}  // namespace

MediaOpeners counting_media_openers(const base::Clock& clock) {
  MediaOpeners openers;
  openers.open_video =
      [&clock](std::shared_ptr<StreamMetrics> metrics, VideoBackend,
               std::uint32_t) -> base::Expected<std::unique_ptr<halvex::stream::VideoDecodeHandler>, std::string> {
    return std::make_unique<CountingVideo>(std::move(metrics), clock);
  };
  openers.open_audio = []() -> base::Expected<std::unique_ptr<halvex::stream::AudioRenderHandler>, std::string> {
    return std::make_unique<AcceptingAudio>();
  };
  openers.hevc_decoder_available = [] { return false; };
  return openers;
}

}  // namespace orvane::stream
