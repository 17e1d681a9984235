/*
 * Decodes the built-in PNG into a pixbuf with an alpha channel and hands it to GTK as the default
 * window icon. When decoding fails or the size is not 32 x 32, the result is null and the default
 * icon is left as it was.
 */
#include "shell/gtk/app_icon.h"

#include <gtk/gtk.h>

#include "shell/gtk/window_icon.h"

namespace orvane::shell::gtk {

GdkPixbuf* app_icon_pixbuf() {
  const auto png = app_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    if (gdk_pixbuf_get_width(pixbuf) == kAppIconSize && gdk_pixbuf_get_height(pixbuf) == kAppIconSize) {
      // The loader owns the pixbuf it gave out, so it takes a reference of its own to outlive the
      // loader. Adding alpha makes a new pixbuf, so either branch gives the caller one reference
      // to release.
      pixbuf = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    } else {
      pixbuf = nullptr;
    }
  }
  g_object_unref(loader);
  return pixbuf;
}

void install_default_window_icon() {
  if (GdkPixbuf* icon = app_icon_pixbuf()) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

}  // namespace orvane::shell::gtk
