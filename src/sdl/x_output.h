#pragma once
// Whether Xlib still holds requests that it has not written to the X server.

#include <X11/Xlib.h>

namespace orvane::sdl {

bool x_output_waiting(Display* display);

}  // namespace orvane::sdl
