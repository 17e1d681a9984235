// The decision whether GL is drawn in software, on the extension lists of real X servers.

#include "shell/gtk/software_gl.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) would break its headers.
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::shell::gtk {
namespace {

using Extensions = std::vector<std::string>;

// Xvfb 21 as these machines run it; Xorg on Mesa's amdgpu/i915 (DRI3 and DRI2); Xorg on NVIDIA's
// driver (its GLX, no DRI); Xorg on a frame buffer without acceleration; XWayland on a GPU.
const Extensions kXvfb = {"BIG-REQUESTS",    "Composite", "DAMAGE", "GLX",  "MIT-SHM",
                          "RANDR",           "RENDER",    "SHAPE",  "SYNC", "XFIXES",
                          "XInputExtension", "XKEYBOARD", "XTEST"};
const Extensions kXorgMesa = {"BIG-REQUESTS", "Composite", "DRI2", "DRI3", "GLX", "MIT-SHM", "Present", "RANDR"};
const Extensions kXorgNvidia = {"BIG-REQUESTS", "Composite", "GLX", "MIT-SHM", "NV-CONTROL", "NV-GLX", "RANDR"};
const Extensions kXorgFbdev = {"BIG-REQUESTS", "Composite", "GLX", "MIT-SHM", "Present", "RANDR", "RENDER"};
const Extensions kXwayland = {"BIG-REQUESTS", "Composite", "DRI3", "GLX", "MIT-SHM", "Present", "XWAYLAND"};

TEST(SoftwareGl, FollowsTheServersDirectRenderingAndMesasSwitch) {
  struct Case {
    const char* what;
    const Extensions& extensions;
    const char* alwaysSoftware;
    bool software;
  };
  const Case cases[] = {
      {"Xvfb", kXvfb, nullptr, true},
      {"Xorg on a frame buffer", kXorgFbdev, nullptr, true},
      {"no extensions at all", {}, nullptr, true},
      {"Xorg with Mesa's GPU drivers", kXorgMesa, nullptr, false},
      {"Xorg with NVIDIA's driver", kXorgNvidia, nullptr, false},
      {"XWayland on a GPU", kXwayland, nullptr, false},
      {"GPU, LIBGL_ALWAYS_SOFTWARE=1", kXorgMesa, "1", true},
      {"GPU, LIBGL_ALWAYS_SOFTWARE=TRUE", kXorgMesa, "TRUE", true},
      {"GPU, LIBGL_ALWAYS_SOFTWARE=yes", kXwayland, "yes", true},
      {"GPU, LIBGL_ALWAYS_SOFTWARE=0", kXorgMesa, "0", false},
      {"GPU, LIBGL_ALWAYS_SOFTWARE=false", kXorgNvidia, "false", false},
      {"GPU, LIBGL_ALWAYS_SOFTWARE empty", kXorgMesa, "", false},
      {"Xvfb, LIBGL_ALWAYS_SOFTWARE=0", kXvfb, "0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(gl_renders_in_software(c.extensions, c.alwaysSoftware), c.software) << c.what;
}

TEST(SoftwareGl, ListsTheExtensionsOfTheServerItRunsOn) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the tests run on an X server (xvfb-run)";
  const Extensions names = x_server_extensions(display);
  XCloseDisplay(display);
  // Every X server since X11R6 has BIG-REQUESTS; the tests' Xvfb has no direct rendering.
  EXPECT_NE(std::find(names.begin(), names.end(), "BIG-REQUESTS"), names.end());
  EXPECT_TRUE(gl_renders_in_software(names, nullptr));
}

}  // namespace
}  // namespace orvane::shell::gtk
