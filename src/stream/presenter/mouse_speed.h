#pragma once
// The relative mouse speed set for the full-screen surface while it has capture: taken again when
// capture starts and whenever the frame texture changes size, since the shown size follows it.

#include <cstdint>

#include "sdl/sdl_video.h"

namespace orvane::stream::presenter {

// Main thread. texture_width and texture_height are 0 before the first picture.
void apply_mouse_speed_hints(const sdl::Renderer& renderer, std::uint32_t texture_width, std::uint32_t texture_height);

}  // namespace orvane::stream::presenter
