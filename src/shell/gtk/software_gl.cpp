/*
 * Lists the extensions an X server offers and judges from such a list, and from an override text,
 * whether OpenGL is drawn in software. The judging takes plain values, so it needs no display.
 */
#include "shell/gtk/software_gl.h"

#include <X11/Xlib.h>
#include <strings.h>

#include <algorithm>

namespace orvane::shell::gtk {

namespace {

bool true_text(const char* text) {
  for (const char* yes : {"1", "true", "y", "yes"})
    if (strcasecmp(text, yes) == 0) return true;
  return false;
}

}  // namespace

bool gl_renders_in_software(const std::vector<std::string>& serverExtensions, const char* alwaysSoftware) {
  if (alwaysSoftware != nullptr && true_text(alwaysSoftware)) return true;
  const auto offered = [&](const char* name) {
    return std::find(serverExtensions.begin(), serverExtensions.end(), name) != serverExtensions.end();
  };
  return !offered("DRI3") && !offered("DRI2") && !offered("NV-GLX");
}

std::vector<std::string> x_server_extensions(Display* display) {
  int count = 0;
  char** names = XListExtensions(display, &count);
  // XListExtensions may answer null; the zero length then gives an empty range and an empty list.
  std::vector<std::string> out(names, names + (names == nullptr ? 0 : count));
  if (names != nullptr) XFreeExtensionList(names);
  return out;
}

}  // namespace orvane::shell::gtk
