#pragma once
// For the tests that look at orvane-cmd's windows on the X server: a window found by its class.

#include <optional>
#include <string>

// Last in every file that includes this: Xlib's macros (None, Bool, Status) break other headers.
#include <X11/Xlib.h>

namespace orvane::e2e {

// The first window of this class at or below `under`, depth first.
std::optional<Window> find_window_by_class(Display* display, Window under, const std::string& window_class);

}  // namespace orvane::e2e
