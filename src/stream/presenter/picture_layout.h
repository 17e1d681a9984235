#pragma once
// Where the picture and the overlay go on the output: the picture scaled to fit and centred with
// black bars (letterboxed), the overlay centred near the top at its own size.

#include <cstdint>
#include <optional>

#include "stream/presenter/picture_rect.h"

namespace orvane::stream::presenter {

// Sides and offsets are kept at or below this, so they stay exact as floats handed to SDL.
inline constexpr std::uint32_t kMaxPlacement = 0x3FFF'FFFF;

// The picture's rectangle on an output of the given size. None when any side is 0: the picture
// is then drawn over the whole output.
std::optional<PictureRect> letterbox(std::uint32_t output_width, std::uint32_t output_height,
                                     std::uint32_t picture_width, std::uint32_t picture_height);

// Whether the picture drawn at `rect` leaves part of the output to the black bars; a picture drawn
// over the whole output (no rectangle) leaves none.
bool leaves_bars(const std::optional<PictureRect>& rect, std::uint32_t output_width, std::uint32_t output_height);

struct OverlayRect {
  std::int32_t x = 0;  // negative when the bitmap is wider than the output (it is clipped)
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The overlay's rectangle: horizontally centred, 3 % of the output's height from the top, unscaled.
OverlayRect overlay_placement(std::uint32_t output_width, std::uint32_t output_height, std::uint32_t bitmap_width,
                              std::uint32_t bitmap_height);

}  // namespace orvane::stream::presenter
