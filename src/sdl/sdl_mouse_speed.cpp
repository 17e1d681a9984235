/*
 * Hands both settings to SDL as hint strings, with the scale text passed on exactly as given.
 */
#include "sdl/sdl_mouse_speed.h"

#include <SDL.h>

namespace orvane::sdl {

void set_relative_mouse_speed(bool system_acceleration, const std::string& scale_text) {
  SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SYSTEM_SCALE, system_acceleration ? "1" : "0");
  SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SPEED_SCALE, scale_text.c_str());
}

}  // namespace orvane::sdl
