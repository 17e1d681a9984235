#pragma once
// The default icon of the program's windows: the brand's 32 x 32 icon
// (page/packages/brand/app-icon/32x32.png), built into the program.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

namespace orvane::shell::gtk {

inline constexpr int kAppIconSize = 32;

// The PNG file's bytes.
std::span<const uint8_t> app_icon_png();

// The icon as a 32 x 32 RGBA pixbuf (a new reference); null when the built-in file does not decode
// to that size.
GdkPixbuf* app_icon_pixbuf();

// Makes the icon the default of every window that sets none of its own (its _NET_WM_ICON on X11).
void install_default_window_icon();

}  // namespace orvane::shell::gtk
