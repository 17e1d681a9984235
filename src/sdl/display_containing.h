#pragma once
// Which display holds a point, the step of choose_display that picks the anchored display.

#include <optional>
#include <vector>

#include "sdl/sdl_video.h"

namespace orvane::sdl {

// The first of `displays` containing the point; none when none does.
std::optional<int> display_containing(const std::vector<Rect>& displays, int x, int y);

}  // namespace orvane::sdl
