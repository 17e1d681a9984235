#include "stream/surface/x_error_trap.h"

#include <X11/Xlib.h>

namespace orvane::stream::surface {
namespace {

int swallow(Display*, XErrorEvent*) {
  return 0;
}

// Whether the server has answered every request sent so far: an error of any of them has then
// been read already and went to the handler of its time. The trap mostly wraps queries, each of
// which waits for its answer, so the round trip of a sync is needed only after a request that
// has none.
bool all_answered(Display* display) {
  return LastKnownRequestProcessed(display) + 1 == NextRequest(display);
}

void settle(Display* display) {
  if (!all_answered(display)) XSync(display, False);
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  // Errors of earlier requests still belong to the previous handler.
  settle(display_);
  previous_ = reinterpret_cast<void*>(XSetErrorHandler(swallow));
}

XErrorTrap::~XErrorTrap() {
  settle(display_);
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

}  // namespace orvane::stream::surface
