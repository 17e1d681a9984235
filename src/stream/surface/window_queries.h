#pragma once
// What the focus diagnostics ask the X server about other windows: which window is in front,
// which one holds the keyboard focus, which one is under the pointer, and a window's class and
// owning process. Main thread only, on the main window's X connection.

#include <cstddef>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace orvane::stream::surface {

// The window holding the X input focus; none when the focus is None or follows the pointer.
std::optional<unsigned long> focused_window(Display* display);
// The window in front: the window manager's _NET_ACTIVE_WINDOW, else the focus window's top
// level, else (focus following the pointer) the top level under the pointer.
std::optional<unsigned long> foreground_window(Display* display);
// The ancestor of `window` that is a child of the root (the window itself when it is one).
unsigned long toplevel_of(Display* display, unsigned long window);
// The innermost viewable window under the pointer; none when the pointer is on another screen.
std::optional<unsigned long> window_under_pointer(Display* display);
// True when `window` exists and is mapped with all its ancestors.
bool is_viewable(Display* display, unsigned long window);

// The WM_CLASS class of `window` or of its nearest ancestor that has one, cut to `max_chars`;
// "?" when none has one.
std::string window_class(Display* display, unsigned long window, std::size_t max_chars);
// "<class> (<process name>)", with ", bu uygulama" after the name when the window belongs to
// this process; "yok" for none.
std::string describe_window_with_process(Display* display, std::optional<unsigned long> window);

}  // namespace orvane::stream::surface
