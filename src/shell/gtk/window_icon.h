#pragma once
// The built-in icon file, and the shell's making it the default of its windows.

#include <cstdint>
#include <span>

namespace orvane::shell::gtk {

// The PNG file's bytes (written into the build from the brand's file).
std::span<const uint8_t> app_icon_png();

// Makes the icon the default of every window that sets none of its own (its _NET_WM_ICON on X11).
void install_default_window_icon();

}  // namespace orvane::shell::gtk
