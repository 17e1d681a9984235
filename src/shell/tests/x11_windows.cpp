/*
 * Makes and destroys bare child X windows on GDK's default display connection, inside a parent
 * that must already be realized.
 */
#include <gdk/gdkx.h>

#include "x11_children.h"

namespace orvane::shell::gtk::testing {

unsigned long x11_window_id(GtkWindow* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

unsigned long make_child_window(GtkWindow* parent) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const ::Window child = XCreateSimpleWindow(display, x11_window_id(parent), 0, 0, 10, 10, 0, 0, 0);
  // Creation is only queued until this round trip, after which the server has handled it.
  XSync(display, False);
  return child;
}

bool destroy_child_window(unsigned long child) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XDestroyWindow(GDK_DISPLAY_XDISPLAY(display), child);
  // The pop waits for the server's answer; zero means no X error arrived.
  return gdk_x11_display_error_trap_pop(display) == 0;
}

}  // namespace orvane::shell::gtk::testing
