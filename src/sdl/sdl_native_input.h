#pragma once
// Inside the SDL layer: an SDL window made around an existing X11 window receives no input until
// SDL's own X connection asks the server for it, which SDL does only for windows it creates.

namespace orvane::sdl {

// `sdl_window` is an SDL_Window* around a native X11 window; asks for its pointer, wheel, key and
// focus events on SDL's connection. Windows of other video drivers are left alone.
void select_native_input(void* sdl_window);

}  // namespace orvane::sdl
