#pragma once
// Child X windows inside the shell's GTK windows, for the shell's own page tests.

#include <gtk/gtk.h>

namespace orvane::shell::gtk::testing {

// The X11 window of a realized GTK window (kept apart: Xlib's macros clash with gtest).
unsigned long x11_window_id(GtkWindow* window);
// A child X window inside a realized GTK window, made on the toolkit's own X connection (as the
// stream surface is).
unsigned long make_child_window(GtkWindow* parent);
// Destroys such a child under the toolkit's error trap; answers whether the X server took it.
bool destroy_child_window(unsigned long child);

}  // namespace orvane::shell::gtk::testing
