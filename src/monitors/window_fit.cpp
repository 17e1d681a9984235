/*
 * Shrinks a window that is larger than its monitor's work area, then centres it.
 * fit_window_to_work_area reads the sizes and applies the result, while fitted_inner_size does the
 * arithmetic without touching the window.
 */
#include "monitors/window_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "logging/log.h"
#include "monitors/fitted_size.h"

namespace orvane::monitors {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::monitors";

std::int64_t at_least_zero(std::int64_t value) {
  return std::max<std::int64_t>(0, value);
}

}  // namespace

std::optional<shell::Size> fitted_inner_size(shell::Size work_area, shell::Size outer, shell::Size inner) {
  if (outer.width <= work_area.width && outer.height <= work_area.height) return std::nullopt;
  // The frame is what the outer size adds to the inner one. Widening before the subtraction avoids
  // int overflow, and an inner size larger than the outer counts as no frame.
  const std::int64_t frame_w = at_least_zero(std::int64_t(outer.width) - inner.width);
  const std::int64_t frame_h = at_least_zero(std::int64_t(outer.height) - inner.height);
  const std::int64_t room_w = at_least_zero(work_area.width - frame_w);
  const std::int64_t room_h = at_least_zero(work_area.height - frame_h);
  const double horizontal = double(room_w) / (inner.width > 0 ? inner.width : 1);
  const double vertical = double(room_h) / (inner.height > 0 ? inner.height : 1);
  const double factor = std::min(horizontal, vertical);
  // A factor of 0 means the frame alone fills the area on some side, or the area is empty; no size
  // is returned then, rather than a window of nothing.
  if (!(factor > 0 && factor < 1)) return std::nullopt;
  const auto scaled = [factor](int side) {
    // Rounding down keeps a side from growing past the room: 883.45 becomes 883.
    const double value = std::floor(double(side) * factor);
    return static_cast<int>(std::clamp(value, 0.0, double(INT32_MAX)));
  };
  return shell::Size{scaled(inner.width), scaled(inner.height)};
}

void fit_window_to_work_area(shell::Window& window) {
  const auto area = window.monitor_work_area();
  if (!area.has_value()) return;
  const auto outer = window.outer_rect();
  const auto inner = window.inner_size();
  if (!outer.has_value() || !inner.has_value()) return;
  const auto fitted = fitted_inner_size({area->width, area->height}, {outer->width, outer->height}, *inner);
  if (!fitted) return;
  if (auto resized = window.set_inner_size(*fitted); !resized.has_value()) {
    logging::warn(kTarget, "pencere çalışma alanına sığdırılamadı: " + resized.error().message);
    return;
  }
  // Reached only after a successful resize, so a window that could not be shrunk keeps its
  // position.
  if (auto centred = window.center(); !centred.has_value()) {
    logging::warn(kTarget, "pencere ortalanamadı: " + centred.error().message);
  }
}

}  // namespace orvane::monitors
