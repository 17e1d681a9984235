#pragma once
// One decoded picture, shared by reference count between the video decoder, the frame slot and
// the presenter; the last holder frees it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

extern "C" {
struct AVFrame;
}

namespace orvane::stream {

enum class PixelLayout : std::uint8_t {
  I420 = 0,  // three planes: Y, U, V
  Nv12 = 1,  // two planes: Y, interleaved UV
};

// "I420" or "Nv12", as logs and the output description write it.
std::string_view to_string(PixelLayout layout);

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FramePlane {
  std::span<const std::uint8_t> bytes;  // rows times stride
  std::uint32_t stride = 0;
};

class DecodedFrame {
 public:
  // Takes over the frame (freed with av_frame_free); timestamp in nanoseconds, 0 when none.
  DecodedFrame(AVFrame* frame, std::int64_t timestamp_ns, PixelLayout layout);
  ~DecodedFrame();
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;

  PixelLayout layout() const { return layout_; }
  // A negative width or height reads as 0.
  FrameSize size() const;
  // Planes 0..2 for I420, 0..1 for NV12. The luma plane spans the height; a chroma plane
  // (height + 1) / 2 rows, so an odd last row keeps its chroma. Absent for an index outside the
  // layout, a negative height, a stride that is not positive or a missing plane.
  std::optional<FramePlane> plane(std::size_t index) const;
  std::int64_t timestamp() const { return timestamp_ns_; }
  const AVFrame& av_frame() const { return *frame_; }

 private:
  AVFrame* frame_;
  std::int64_t timestamp_ns_;
  PixelLayout layout_;
};

}  // namespace orvane::stream
