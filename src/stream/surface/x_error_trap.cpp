#include "stream/surface/x_error_trap.h"

#include <X11/Xlib.h>

namespace orvane::stream::surface {
namespace {

int swallow(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  // Errors of earlier requests still belong to the previous handler.
  XSync(display_, False);
  previous_ = reinterpret_cast<void*>(XSetErrorHandler(swallow));
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

}  // namespace orvane::stream::surface
