#pragma once
// The default icon of the program's windows: the brand's 32 x 32 icon
// (page/packages/brand/app-icon/32x32.png), built into the program.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane::shell::gtk {

inline constexpr int kAppIconSize = 32;

// The icon as a 32 x 32 RGBA pixbuf (a new reference); null when the built-in file does not decode
// to that size.
GdkPixbuf* app_icon_pixbuf();

}  // namespace orvane::shell::gtk
