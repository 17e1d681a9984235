#include "sdl/x_output.h"

// Xlib's own view of the connection, which extensions build on; its min and max macros stay in
// this file.
#include <X11/Xlibint.h>

namespace orvane::sdl {

bool x_output_waiting(Display* display) {
  return display->bufptr != display->buffer;
}

}  // namespace orvane::sdl
