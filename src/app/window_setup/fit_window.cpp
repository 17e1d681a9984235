/*
 * Shrinks and centres a window that is larger than its monitor's work area. The rectangle is
 * worked out from numbers alone in one function, and the other reads the window, asks for that
 * rectangle and applies it, so a window that already fits is not touched.
 */
#include "app/window_setup/fit_window.h"

#include <algorithm>
#include <cmath>

#include "app/window_setup/window_log.h"

namespace orvane::window_setup {

std::optional<shell::WorkArea> fitted_rect(const shell::WorkArea& outer, const shell::WorkArea& area) {
  if (outer.width <= 0 || outer.height <= 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
  if (outer.width <= area.width && outer.height <= area.height) return std::nullopt;
  // The smaller ratio makes both sides fit: 2000x1000 in 1000x800 takes 0.5, not 0.8, and becomes
  // 1000x500, placed 150 below the area's top.
  const double factor = std::min(double(area.width) / outer.width, double(area.height) / outer.height);
  // Rounding down could turn a very thin side into 0, so each side keeps at least 1.
  const int width = std::max(1, static_cast<int>(std::floor(outer.width * factor)));
  const int height = std::max(1, static_cast<int>(std::floor(outer.height * factor)));
  return shell::WorkArea{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

void fit_window_to_work_area(shell::Window& window) {
  auto outer = window.outer_rect();
  auto area = window.monitor_work_area();
  if (!outer.has_value() || !area.has_value()) {
    const auto& error = outer.has_value() ? area.error() : outer.error();
    log::warn("orvane_desktop_lib", "pencere çalışma alanına sığdırılamadı: " + error.message);
    return;
  }
  auto fitted = fitted_rect(*outer, *area);
  if (!fitted) return;
  if (auto moved = window.set_outer_rect(*fitted); !moved.has_value()) {
    log::warn("orvane_desktop_lib", "pencere ortalanamadı: " + moved.error().message);
  }
}

}  // namespace orvane::window_setup
