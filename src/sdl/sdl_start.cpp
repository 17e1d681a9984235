/*
 * Sets the signal hint first, because SDL reads it while starting.
 */
#include "sdl/sdl_start.h"

#include <SDL.h>

namespace orvane::sdl {

int start_subsystems(std::uint32_t flags) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(flags);
}

}  // namespace orvane::sdl
