/*
 * Opens a GTK toplevel and returns its X display and window id, while a signal handler on it
 * counts key presses for a later reader.
 */
#include "main_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orvane::cmd {
namespace {

int g_key_presses = 0;  // main thread only

gboolean count_key_press(GtkWidget*, GdkEventKey*, gpointer) {
  ++g_key_presses;
  // FALSE lets GTK go on handling the key after it is counted.
  return FALSE;
}

}  // namespace

int main_window_key_presses() {
  return g_key_presses;
}

shell::ShellResult<shell::X11Window> open_main_window() {
  if (!gtk_init_check(nullptr, nullptr)) return base::unexpected(shell::ShellError{"GTK başlatılamadı"});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 1154, 900);
  gtk_widget_set_name(window, "main");
  g_signal_connect(window, "key-press-event", G_CALLBACK(count_key_press), nullptr);
  gtk_widget_show_all(window);
  // The GdkWindow exists only once the widget is realized, which showing it does; asked for
  // earlier, it would be null.
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk))
    return base::unexpected(shell::ShellError{"ana pencere bir X sunucusunda değil"});
  // The window lives as long as the process; nothing closes it.
  return shell::X11Window{gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk)), gdk_x11_window_get_xid(gdk)};
}

}  // namespace orvane::cmd
