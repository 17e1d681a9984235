#pragma once
#include <string>
#include <vector>

// Xlib's display, without Xlib's macros.
typedef struct _XDisplay Display;

namespace orvane::shell::gtk {

// Whether OpenGL on this X server is drawn by the processor (Mesa's llvmpipe or softpipe), where
// WebKit's accelerated compositing only costs time and memory. Mesa renders on a GPU only through
// the server's DRI3 or DRI2, and NVIDIA's driver through its own GLX ("NV-GLX"); a server with none
// of them (Xvfb, a plain frame buffer) leaves Mesa its software rasteriser, and so does
// LIBGL_ALWAYS_SOFTWARE set to a true value ("1", "true", "y" or "yes", in any case).
// `alwaysSoftware` is that variable's value, null when it is not set.
bool gl_renders_in_software(const std::vector<std::string>& serverExtensions, const char* alwaysSoftware);

// The names of the extensions the X server offers.
std::vector<std::string> x_server_extensions(Display* display);

}  // namespace orvane::shell::gtk
