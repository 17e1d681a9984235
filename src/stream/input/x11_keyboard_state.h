#pragma once
// The physical keyboard's modifier keys as the X server sees them at this moment, independent of
// the events SDL has received. Main thread (the main window's X connection).

#include "stream/input/physical_modifiers.h"

typedef struct _XDisplay Display;

namespace orvane::stream::input {

// Asks the server for the keys held down now; nothing is held when the query fails.
PhysicalModifiers x11_physical_modifiers(Display* display);

}  // namespace orvane::stream::input
