// The picture the host encodes when it sends real video: four saturated quadrants (red top
// left, green top right, blue bottom left, white bottom right) and a small black square that
// moves along the horizontal middle line, one step per frame, so a receiver can tell both where
// each colour belongs and which frame it is looking at.
#pragma once

#include <cstdint>

namespace standin {

// What the host's real video shows: these quadrants with their moving marker, or a picture that
// keeps every macroblock busy (game_pattern.h).
enum class PictureKind { Quadrants, Game };

struct Rgb {
  uint8_t r, g, b;
};

enum class Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };
Rgb quadrant_colour(Quadrant q);
inline constexpr Rgb kMarkerColour{0, 0, 0};

struct MarkerPlace {
  int x = 0, y = 0, size = 0;  // top-left corner and side, in luma pixels
};

// The marker is centred on the middle line, so it never covers a quadrant's centre. It moves
// right by its own side every frame and wraps at the right edge.
MarkerPlace marker_place(uint32_t frame, int width, int height);

// Planar 4:2:0 luma and chroma planes to draw into; 8-bit samples, or 16-bit words holding
// 10-bit samples when ten_bit is set. Strides are in bytes.
struct PlanarPicture {
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0, height = 0;
  bool ten_bit = false;
};

// Paints the whole pattern of a frame.
void draw_pattern(const PlanarPicture& picture, uint32_t frame);

}  // namespace standin
