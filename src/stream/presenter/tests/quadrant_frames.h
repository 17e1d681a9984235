#pragma once
// Test pictures of four coloured quadrants, as the stand-in host paints them, split at half the
// width and height (rounded down); odd sides keep their last chroma row and column.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "stream/frame_slot/decoded_frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter::testing {

struct Rgb {
  int r, g, b;
};

// The quadrants' colours in limited-range BT.601 YUV and the RGB they stand for.
struct Quadrant {
  std::uint8_t y, u, v;
  Rgb rgb;
};
inline constexpr Quadrant kQuadrants[4] = {
    {81, 90, 240, {255, 0, 0}},        // top left: red
    {145, 54, 34, {0, 255, 0}},        // top right: green
    {41, 240, 110, {0, 0, 255}},       // bottom left: blue
    {235, 128, 128, {255, 255, 255}},  // bottom right: white
};

inline std::shared_ptr<const DecodedFrame> quadrant_frame(PixelLayout layout, int width, int height,
                                                          std::int64_t timestamp) {
  AVFrame* frame = av_frame_alloc();
  frame->format = layout == PixelLayout::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  auto quadrant = [&](int x, int y) -> const Quadrant& {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = quadrant(x, y).y;
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      const Quadrant& q = quadrant(2 * x, 2 * y);
      if (layout == PixelLayout::Nv12) {
        frame->data[1][y * frame->linesize[1] + 2 * x] = q.u;
        frame->data[1][y * frame->linesize[1] + 2 * x + 1] = q.v;
      } else {
        frame->data[1][y * frame->linesize[1] + x] = q.u;
        frame->data[2][y * frame->linesize[2] + x] = q.v;
      }
    }
  }
  return std::make_shared<const DecodedFrame>(frame, timestamp, layout);
}

}  // namespace orvane::stream::presenter::testing
