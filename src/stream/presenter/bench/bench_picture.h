#pragma once
// The presenter benchmarks' decoded 1080p I420 picture: a diagonal pattern that differs with the
// index, so that no two pictures share their bytes.

#include <cstdint>
#include <memory>

#include "stream/frame_slot/decoded_frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter::bench {

inline constexpr int kPictureWidth = 1920;
inline constexpr int kPictureHeight = 1080;

inline std::shared_ptr<const DecodedFrame> picture_1080p(int index) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kPictureWidth;
  frame->height = kPictureHeight;
  av_frame_get_buffer(frame, 0);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? kPictureHeight : kPictureHeight / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < frame->linesize[plane]; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] = std::uint8_t(x * 7 + y * 3 + index * 11 + plane * 50);
      }
    }
  }
  return std::make_shared<const DecodedFrame>(frame, index, PixelLayout::I420);
}

}  // namespace orvane::stream::presenter::bench
