// Video trampolines: decoder set-up, start, stop, cleanup and the hand-over of decode units.
#include <core_video.h>

#include <algorithm>
#include <bit>

#include <base/fatal.h>

#include "stream/bindings/bindings.hpp"
#include "stream/bindings/slots.hpp"

namespace halvex::stream {
namespace {

int video_setup(int format, int width, int height, int redraw_rate, void*, int) noexcept {
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  // Without a decoder the call is answered with 0 and the format goes unchecked.
  if (!slot.decoder) return 0;
  const auto bits = static_cast<uint32_t>(format);
  // Exactly one known bit may be set: 0x0300 fails for having two, 0x0002 for lying outside All.
  if (std::popcount(bits) != 1 || (bits & VideoFormat::All) == 0) base::fatal("invalid video format");
  return slot.decoder->video_setup(VideoSetup{bits, width, height, redraw_rate});
}

void video_start() noexcept {
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  if (slot.decoder) slot.decoder->video_start();
}

void video_stop() noexcept {
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  if (slot.decoder) slot.decoder->video_stop();
}

void video_cleanup() noexcept {
  // Destroys the decoder, so a later stream needs install_video_handler again.
  drop_video_handler();
}

int submit_decode_unit(CORE_ENCODED_FRAME* unit) noexcept {
  // Built before locking, so the decoder's lock covers only the decode itself.
  EncodedFrame frame = encoded_frame_from_core(*unit);
  // The lock wait comes after the frame's queue_time was taken and is not part of it. The chunks
  // still point into the core's buffer, so the decoder must finish with them or copy them before
  // it returns.
  auto& slot = slots::video();
  std::lock_guard lock(slot.mutex);
  if (!slot.decoder) return 0;
  return slot.decoder->submit_frame(std::move(frame));
}

}  // namespace

EncodedFrame encoded_frame_from_core(const CORE_ENCODED_FRAME& unit) {
  using std::chrono::microseconds;
  EncodedFrame frame;
  for (const CORE_FRAME_CHUNK* chunk = unit.chunkList; chunk; chunk = chunk->next) {
    if (chunk->chunkKind < 0 || chunk->chunkKind >= 4) base::fatal("valid buffer type");
    // A negative count would view memory far beyond the chunk; it is read as no bytes.
    const auto length = static_cast<std::size_t>(std::max<int32_t>(chunk->byteCount, 0));
    frame.chunks.push_back(
        FrameChunk{std::span<const uint8_t>(chunk->bytes, length), static_cast<ChunkKind>(chunk->chunkKind)});
  }
  if (unit.frameKind != CORE_FRAME_KIND_PREDICTED && unit.frameKind != CORE_FRAME_KIND_KEY) {
    base::fatal("valid frame type");
  }
  // The core's number is taken over unchanged, here and for chunk kinds and colour spaces, so the
  // enum values must stay equal to the core's.
  frame.frame_kind = static_cast<FrameKind>(unit.frameKind);
  // Tenths of a millisecond become microseconds: 83 gives 8300. Zero means no latency was reported
  // and leaves the optional empty.
  if (unit.hostLatencyTenthMs != 0) frame.host_latency = microseconds(int64_t{unit.hostLatencyTenthMs} * 100);
  const uint64_t now = core_time_us();
  if (unit.colourSpace > 2) base::fatal("valid Colorspace");
  frame.colour_space = static_cast<Colorspace>(unit.colourSpace);
  frame.frame_index = static_cast<int32_t>(unit.frameIndex);
  frame.display_at = microseconds(static_cast<int64_t>(unit.displayAtUs));
  // Stamps out of order give 0 instead of a wrapped difference. With the first packet at 1000, the
  // last at 4200 and completion at 5000, assembly_time is 4000 and receive_time 800.
  frame.assembly_time = microseconds(
      unit.completedUs >= unit.firstPacketUs ? static_cast<int64_t>(unit.completedUs - unit.firstPacketUs) : 0);
  frame.receive_time = microseconds(
      unit.completedUs >= unit.lastPacketUs ? static_cast<int64_t>(unit.completedUs - unit.lastPacketUs) : 0);
  frame.queue_time = microseconds(now >= unit.completedUs ? static_cast<int64_t>(now - unit.completedUs) : 0);
  return frame;
}

int video_capability_mask(const std::optional<DecoderCapabilities>& capabilities) {
  if (!capabilities) return 0;
  const DecoderCapabilities& c = *capabilities;
  unsigned mask = 0;
  // A pull renderer fetches frames itself, so it overrides direct_submit when both are set.
  if (c.direct_submit && !c.pull_renderer) mask |= CAPABILITY_DIRECT_SUBMIT;
  if (c.rfi_h264) mask |= CAPABILITY_RFI_H264;
  if (c.rfi_hevc) mask |= CAPABILITY_RFI_HEVC;
  if (c.pull_renderer) mask |= CAPABILITY_PULL_RENDERER;
  if (c.rfi_av1) mask |= CAPABILITY_RFI_AV1;
  // Larger counts are capped, so 300 is passed as 255; an unset count leaves the mask alone.
  if (c.slices_per_frame) mask |= CAPABILITY_SLICES_PER_FRAME(std::min<uint32_t>(*c.slices_per_frame, 255));
  return static_cast<int>(mask);
}

// Call after install_video_handler: the capabilities are asked of the installed decoder, and an
// empty slot yields mask 0. The inner block releases the lock before the table is filled.
CORE_VIDEO_TABLE video_callback_table() {
  int mask = 0;
  {
    auto& slot = slots::video();
    std::lock_guard lock(slot.mutex);
    if (slot.decoder) mask = video_capability_mask(slot.decoder->decoder_capabilities());
  }
  CORE_VIDEO_TABLE table{};
  table.videoSetup = &video_setup;
  table.videoStart = &video_start;
  table.videoStop = &video_stop;
  table.videoCleanup = &video_cleanup;
  // With a pull renderer the core gets no submit callback, so submit_frame is not reached through
  // this table.
  table.submitDecodeUnit = (mask & CAPABILITY_PULL_RENDERER) ? nullptr : &submit_decode_unit;
  table.videoCapabilityMask = mask;
  return table;
}

}  // namespace halvex::stream
