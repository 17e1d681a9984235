/*
 * Owns one AVFrame and gives out checked views of its planes. The views point into the frame's own
 * buffers, so they must not outlive the DecodedFrame.
 */
#include "stream/frame_slot/decoded_frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream {

std::string_view to_string(PixelLayout layout) {
  return layout == PixelLayout::I420 ? "I420" : "Nv12";
}

DecodedFrame::DecodedFrame(AVFrame* frame, std::int64_t timestamp_ns, PixelLayout layout)
    : frame_(frame), timestamp_ns_(timestamp_ns), layout_(layout) {}

DecodedFrame::~DecodedFrame() {
  av_frame_free(&frame_);
}

FrameSize DecodedFrame::size() const {
  // Clamped before the cast, since -4 as an unsigned 32-bit value would read as 4294967292.
  return FrameSize{static_cast<std::uint32_t>(frame_->width > 0 ? frame_->width : 0),
                   static_cast<std::uint32_t>(frame_->height > 0 ? frame_->height : 0)};
}

std::optional<FramePlane> DecodedFrame::plane(std::size_t index) const {
  // The layout given at construction decides the plane count; the frame's own format field is not
  // consulted.
  const std::size_t planes = layout_ == PixelLayout::I420 ? 3 : 2;
  if (index >= planes || frame_->height < 0) return std::nullopt;
  const int stride = frame_->linesize[index];
  const std::uint8_t* data = frame_->data[index];
  if (stride <= 0 || data == nullptr) return std::nullopt;
  const auto height = static_cast<std::size_t>(frame_->height);
  // Rounded up: 721 luma rows have 361 chroma rows, where plain halving would give 360.
  const std::size_t rows = index == 0 ? height : (height + 1) / 2;
  return FramePlane{std::span<const std::uint8_t>(data, rows * static_cast<std::size_t>(stride)),
                    static_cast<std::uint32_t>(stride)};
}

}  // namespace orvane::stream
