/*
 * Reads the X window id from a GTK window's GdkWindow, which exists once the window is realized.
 */
#include <gdk/gdkx.h>

#include "harness.h"

namespace orvane::shell::gtk::testing {

unsigned long x11_window_id(GtkWindow* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

}  // namespace orvane::shell::gtk::testing
