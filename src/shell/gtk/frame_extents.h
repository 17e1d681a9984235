#pragma once
// The frame a reparenting window manager will put around a window that is not mapped yet.
// A window manager frames a window only once it is mapped, and some do so a good while later; a
// window sized to fit its screen before then would count no frame. Managers that support it say
// which frame they will add when asked, and the toolkit then counts it in the window's extents.

#include <chrono>

#include <gdk/gdk.h>

namespace orvane::shell::gtk {

// How long a window manager that said it answers gets to answer.
inline constexpr std::chrono::milliseconds kFrameExtentsLimit{1000};

// Main thread: asks the window manager for the frame it will put around `window` (realized, an X
// window) and waits up to `limit` for its answer. Returns at once when the window already carries
// its extents or no running manager answers such requests.
void await_frame_extents(GdkWindow* window, std::chrono::milliseconds limit = kFrameExtentsLimit);

}  // namespace orvane::shell::gtk
