#pragma once
// The records the application sees of the stream and the four handler interfaces it implements.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::stream {

// One bit per encoding; a set of them is an unsigned 32-bit mask.
namespace VideoFormat {
inline constexpr uint32_t H264 = 0x0001;
inline constexpr uint32_t H264High8_444 = 0x0004;
inline constexpr uint32_t H265 = 0x0100;
inline constexpr uint32_t H265Main10 = 0x0200;
inline constexpr uint32_t H265Rext8_444 = 0x0400;
inline constexpr uint32_t H265Rext10_444 = 0x0800;
inline constexpr uint32_t Av1Main8 = 0x1000;
inline constexpr uint32_t Av1Main10 = 0x2000;
inline constexpr uint32_t Av1High8_444 = 0x4000;
inline constexpr uint32_t Av1High10_444 = 0x8000;
inline constexpr uint32_t All = 0xFF05;
}  // namespace VideoFormat

struct VideoSetup {
  uint32_t format = 0;  // exactly one VideoFormat bit
  int32_t width = 0;
  int32_t height = 0;
  int32_t redraw_rate = 0;
};

enum class FrameKind : uint8_t { Predicted = 0, Key = 1 };
enum class Colorspace : uint8_t { Rec601 = 0, Rec709 = 1, Rec2020 = 2 };
enum class ChunkKind : uint8_t { Picture = 0, Sps = 1, Pps = 2, Vps = 3 };

struct FrameChunk {
  std::span<const uint8_t> bytes;  // into the core's buffer; valid only during submit_frame
  ChunkKind kind = ChunkKind::Picture;
};

// The chunks of a frame: most frames have at most four, which stay inside the record.
class FrameChunks {
 public:
  void push_back(const FrameChunk& chunk);
  std::size_t size() const { return count_; }
  const FrameChunk& operator[](std::size_t index) const { return data()[index]; }
  const FrameChunk* begin() const { return data(); }
  const FrameChunk* end() const { return data() + count_; }

 private:
  static constexpr std::size_t kInline = 4;
  const FrameChunk* data() const { return count_ <= kInline ? inline_.data() : spill_.data(); }
  std::array<FrameChunk, kInline> inline_{};
  std::vector<FrameChunk> spill_;
  std::size_t count_ = 0;
};

struct EncodedFrame {
  FrameChunks chunks;
  int32_t frame_index = 0;
  FrameKind frame_kind = FrameKind::Predicted;
  Colorspace colour_space = Colorspace::Rec601;
  std::chrono::microseconds display_at{0};
  std::optional<std::chrono::microseconds> host_latency;
  std::chrono::microseconds assembly_time{0};  // first packet in to the frame built
  std::chrono::microseconds receive_time{0};   // last packet in to the frame built
  std::chrono::microseconds queue_time{0};     // frame built to its hand-over here
};

struct HdrMetadata {
  std::array<uint16_t, 13> values{};
  bool operator==(const HdrMetadata&) const = default;
};

struct DecoderCapabilities {
  std::optional<uint32_t> slices_per_frame;
  bool rfi_h264 = false;
  bool rfi_hevc = false;
  bool rfi_av1 = false;
  bool pull_renderer = false;
  bool direct_submit = false;
};

struct OpusMultistreamConfig {
  int32_t sample_rate = 0;
  int32_t channel_count = 0;
  int32_t streams = 0;
  int32_t coupled_streams = 0;
  int32_t samples_per_frame = 0;
  std::array<uint8_t, 8> mapping{};
  bool operator==(const OpusMultistreamConfig&) const = default;
};

// The record with its fields, as logs show it.
std::string to_string(const OpusMultistreamConfig& config);

// The core's packed audio configuration word did not carry its marker byte.
struct FromRawAudioConfigError {};

class ConnectionProgressHandler {
 public:
  virtual ~ConnectionProgressHandler() = default;
  virtual void on_stage_begin(int32_t stage) = 0;
  virtual void on_stage_done(int32_t stage) = 0;
  virtual void on_stage_error(int32_t stage, int32_t code) = 0;
  virtual void on_connected() = 0;
  virtual void on_log_line(std::string_view text) = 0;
  virtual void on_quality_change(int32_t status) = 0;
};

class HostEventHandler {
 public:
  virtual ~HostEventHandler() = default;
  virtual void on_hdr_toggle(bool enabled, std::optional<HdrMetadata> metadata) = 0;
  virtual void on_rumble(uint16_t controller, uint16_t low_frequency, uint16_t high_frequency) = 0;
  virtual void on_trigger_rumble(uint16_t controller, uint16_t left, uint16_t right) = 0;
  virtual void on_motion_request(uint16_t controller, uint8_t kind, uint16_t rate_hz) = 0;
  virtual void on_trigger_effect(uint16_t controller, uint8_t flags, uint8_t left_kind, uint8_t right_kind,
                                 std::span<const uint8_t, 10> left, std::span<const uint8_t, 10> right) = 0;
  virtual void on_led_colour(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue) = 0;
  virtual void on_terminated(int32_t code) = 0;
};

class VideoDecodeHandler {
 public:
  virtual ~VideoDecodeHandler() = default;
  virtual int32_t video_setup(const VideoSetup& setup) = 0;
  virtual void video_start() = 0;
  virtual int32_t submit_frame(EncodedFrame frame) = 0;
  virtual void video_stop() = 0;
  virtual uint32_t supported_formats() = 0;
  virtual std::optional<DecoderCapabilities> decoder_capabilities() = 0;
};

class AudioRenderHandler {
 public:
  virtual ~AudioRenderHandler() = default;
  virtual int32_t audio_init(uint8_t channel_count, uint16_t channel_mask, const OpusMultistreamConfig& config) = 0;
  virtual void audio_start() = 0;
  virtual void audio_stop() = 0;
  // The packet is empty for a lost one; the timestamp counts from audio_start.
  virtual void play_packet(std::span<const uint8_t> bytes, std::chrono::milliseconds timestamp) = 0;
};

}  // namespace halvex::stream
