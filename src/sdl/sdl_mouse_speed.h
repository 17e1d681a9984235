#pragma once
// SDL2's relative-mouse speed: whether the system's acceleration curve applies, and the scale
// factor, as SDL2's hints SDL_MOUSE_RELATIVE_SYSTEM_SCALE and SDL_MOUSE_RELATIVE_SPEED_SCALE. Main
// thread only; SDL takes the hints as they are and reports nothing back.

#include <string>

namespace orvane::sdl {

void set_relative_mouse_speed(bool system_acceleration, const std::string& scale_text);

}  // namespace orvane::sdl
