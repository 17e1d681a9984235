/*
 * Works out where the picture and the overlay land on the output. The picture is scaled by a
 * single factor to the largest size that fits and is then centred; the overlay keeps its bitmap's
 * size and sits near the top edge. The functions share no state and depend only on the sizes
 * passed in, so their answers must be asked for again whenever the output or the picture changes
 * size.
 */
#include "stream/presenter/picture_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::stream::presenter {
namespace {

constexpr std::int32_t kMinOverlayY = -1'073'741'824;
constexpr std::int32_t kMaxOverlayY = 1'073'741'823;

std::uint32_t rounded_side(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // NaN fails every comparison, so the negated test sends it to 0 as well; casting NaN or a
  // negative value to unsigned would be undefined.
  if (!(rounded > 0)) return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

std::int32_t overlay_side(std::uint32_t side) {
  if (side == 0) return 1;
  return static_cast<std::int32_t>(std::min(side, kMaxPlacement));
}

}  // namespace

std::optional<PictureRect> letterbox(std::uint32_t output_width, std::uint32_t output_height,
                                     std::uint32_t picture_width, std::uint32_t picture_height) {
  if (output_width == 0 || output_height == 0 || picture_width == 0 || picture_height == 0) return std::nullopt;
  const double by_width = static_cast<double>(output_width) / picture_width;
  const double by_height = static_cast<double>(output_height) / picture_height;
  // The smaller factor keeps both sides inside. A 1920x1080 picture on a 1280x1024 output has
  // factors 0.667 and 0.948, so it is drawn 1280x720 with y = (1024 - 720) / 2 = 152.
  double scale = std::min(by_width, by_height);
  if (std::isnan(scale)) scale = by_width;
  const std::uint32_t drawn_width = rounded_side(picture_width * scale);
  const std::uint32_t drawn_height = rounded_side(picture_height * scale);
  // Unsigned arithmetic on purpose: a drawn side wider than the output wraps, and the clamp below
  // keeps such an offset in range.
  const std::uint32_t x = (output_width - drawn_width) / 2;
  const std::uint32_t y = (output_height - drawn_height) / 2;
  return PictureRect{
      std::min(x, kMaxPlacement),
      std::min(y, kMaxPlacement),
      std::max(std::min(drawn_width, kMaxPlacement), 1u),
      std::max(std::min(drawn_height, kMaxPlacement), 1u),
  };
}

bool leaves_bars(const std::optional<PictureRect>& rect, std::uint32_t output_width, std::uint32_t output_height) {
  if (!rect) return false;
  return rect->x > 0 || rect->y > 0 || rect->width < output_width || rect->height < output_height;
}

OverlayRect overlay_placement(std::uint32_t output_width, std::uint32_t output_height, std::uint32_t bitmap_width,
                              std::uint32_t bitmap_height) {
  // Signed 64-bit, so a 1000-wide bitmap on an 800-wide output gives -100 instead of wrapping.
  const std::int64_t x = (static_cast<std::int64_t>(output_width) - static_cast<std::int64_t>(bitmap_width)) / 2;
  const float top = static_cast<float>(output_height) * 0.03f;
  std::int64_t y = static_cast<std::int64_t>(top);  // toward zero; the output height bounds it well below 2^31
  y = std::clamp<std::int64_t>(y, kMinOverlayY, kMaxOverlayY);
  return OverlayRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), overlay_side(bitmap_width),
                     overlay_side(bitmap_height)};
}

}  // namespace orvane::stream::presenter
