#include "sdl/sdl_native_input.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace orvane::sdl {

void select_native_input(void* sdl_window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info) != SDL_TRUE) return;
  if (info.subsystem != SDL_SYSWM_X11) return;
  // The masks SDL selects for a window of its own; the wheel arrives as buttons 4 to 7.
  constexpr long kMask = FocusChangeMask | EnterWindowMask | LeaveWindowMask | ExposureMask | ButtonPressMask |
                         ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask | PropertyChangeMask |
                         StructureNotifyMask | KeymapStateMask;
  XSelectInput(info.info.x11.display, info.info.x11.window, kMask);
  XFlush(info.info.x11.display);
}

}  // namespace orvane::sdl
