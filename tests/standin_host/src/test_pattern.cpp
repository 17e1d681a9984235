/*
 * Paints the test picture straight into planar 4:2:0 memory and computes where its marker sits.
 * draw_pattern lays down four quadrants that cover the picture, then the marker on top; each
 * rectangle passes through paint, which clips it and converts its colour, to fill, which writes
 * one plane. marker_place depends only on its arguments, so the marker of a frame can be found
 * again without the picture.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace standin {
namespace {

// Studio-range BT.601 samples, the colour description the encoders write into the stream.
struct Yuv {
  int y, u, v;
};

// Red (255, 0, 0) gives 82, 90, 240 and white gives 235, 128, 128.
Yuv to_yuv(Rgb c) {
  const double r = c.r, g = c.g, b = c.b;
  return {static_cast<int>(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b)),
          static_cast<int>(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b)),
          static_cast<int>(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b))};
}

void fill(const PlanarPicture& p, int plane, int x0, int y0, int x1, int y1, int value) {
  // Two more bits scale the sample to ten-bit range: 235 becomes 940. Strides count bytes, so the
  // row is found before the cast to words.
  const int v = p.ten_bit ? value << 2 : value;
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = p.planes[plane] + static_cast<ptrdiff_t>(y) * p.strides[plane];
    if (p.ten_bit) {
      auto* words = reinterpret_cast<uint16_t*>(row);
      std::fill(words + x0, words + x1, static_cast<uint16_t>(v));
    } else {
      std::fill(row + x0, row + x1, static_cast<uint8_t>(v));
    }
  }
}

// A rectangle of luma pixels in one colour; chroma covers the 2x2 blocks the rectangle touches.
void paint(const PlanarPicture& p, int x0, int y0, int x1, int y1, Rgb colour) {
  x0 = std::clamp(x0, 0, p.width);
  x1 = std::clamp(x1, 0, p.width);
  y0 = std::clamp(y0, 0, p.height);
  y1 = std::clamp(y1, 0, p.height);
  if (x0 >= x1 || y0 >= y1) return;
  const Yuv c = to_yuv(colour);
  fill(p, 0, x0, y0, x1, y1, c.y);
  fill(p, 1, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, c.u);
  fill(p, 2, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, c.v);
}

}  // namespace

Rgb quadrant_colour(Quadrant q) {
  switch (q) {
    case Quadrant::TopLeft: return {255, 0, 0};
    case Quadrant::TopRight: return {0, 255, 0};
    case Quadrant::BottomLeft: return {0, 0, 255};
    case Quadrant::BottomRight: return {255, 255, 255};
  }
  return {0, 0, 0};
}

MarkerPlace marker_place(uint32_t frame, int width, int height) {
  MarkerPlace m;
  // For 1280x720 the side is 44 (45 made even) and there are 29 steps, so x runs from 0 to 1232
  // and frame 29 is back at 0.
  m.size = std::max(8, (std::min(width, height) / 16) & ~1);
  m.size = std::min({m.size, width & ~1, height & ~1});
  const int steps = std::max(1, (width - m.size) / m.size + 1);
  m.x = static_cast<int>(frame % static_cast<uint32_t>(steps)) * m.size;
  m.y = ((height - m.size) / 2) & ~1;
  return m;
}

void draw_pattern(const PlanarPicture& p, uint32_t frame) {
  // Even split lines keep two quadrants from sharing a chroma sample.
  const int mx = (p.width / 2) & ~1, my = (p.height / 2) & ~1;
  paint(p, 0, 0, mx, my, quadrant_colour(Quadrant::TopLeft));
  paint(p, mx, 0, p.width, my, quadrant_colour(Quadrant::TopRight));
  paint(p, 0, my, mx, p.height, quadrant_colour(Quadrant::BottomLeft));
  paint(p, mx, my, p.width, p.height, quadrant_colour(Quadrant::BottomRight));
  const MarkerPlace m = marker_place(frame, p.width, p.height);
  paint(p, m.x, m.y, m.x + m.size, m.y + m.size, kMarkerColour);
}

}  // namespace standin
