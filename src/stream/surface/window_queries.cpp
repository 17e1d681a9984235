/*
 * Answers questions about X windows by walking the window tree: upwards through parent_of for a
 * process id, a class or a top level, and downwards through XQueryPointer for the window under the
 * pointer. Every step is its own round trip, so a window of another client can vanish in the
 * middle of a walk. No error handler is set here; a caller asking about such windows has to hold
 * an XErrorTrap.
 */
#include "stream/surface/window_queries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <fstream>

namespace orvane::stream::surface {
namespace {

constexpr std::size_t kForegroundClassChars = 128;

// Reads one 32-bit-format property item (XIDs and CARDINALs arrive as longs).
std::optional<unsigned long> long_property(Display* display, ::Window window, const char* name, Atom type) {
  // True means the atom is only looked up, not created; a name the server does not know cannot be
  // a property of any window.
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return std::nullopt;
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &format, &items, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // The call also reports Success for an absent property or one of another type, so the type,
  // format and count decide whether there is a value to read.
  if (data != nullptr && actual_type == type && format == 32 && items == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::optional<::Window> parent_of(Display* display, ::Window window) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  if (children != nullptr) XFree(children);
  // The root has no parent, which is what ends the upward walks.
  if (parent == 0 || window == root) return std::nullopt;
  return parent;
}

std::optional<unsigned long> window_pid(Display* display, ::Window window) {
  // A child window often lacks the property while its top level carries it, so the search climbs
  // until one answers.
  for (std::optional<::Window> at = window; at; at = parent_of(display, *at)) {
    if (auto pid = long_property(display, *at, "_NET_WM_PID", XA_CARDINAL)) return pid;
  }
  return std::nullopt;
}

std::string process_name(unsigned long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // The process may have ended since, or belong to another machine's client, so a missing file is
  // an ordinary outcome.
  if (!comm || !std::getline(comm, name) || name.empty()) return "?";
  return name;
}

}  // namespace

std::optional<unsigned long> focused_window(Display* display) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return focus;
}

unsigned long toplevel_of(Display* display, unsigned long window) {
  const ::Window root = DefaultRootWindow(display);
  ::Window at = window;
  // With root > A > B, starting at B moves to A and stops there, because A's parent is the root. A
  // failed query also ends the loop, leaving the last window reached.
  while (auto parent = parent_of(display, at)) {
    if (*parent == root) break;
    at = *parent;
  }
  return at;
}

std::optional<unsigned long> window_under_pointer(Display* display) {
  ::Window at = DefaultRootWindow(display);
  std::optional<unsigned long> innermost;
  for (;;) {
    ::Window root = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, at, &root, &child, &root_x, &root_y, &x, &y, &mask)) return std::nullopt;
    // No child holds the pointer, so the descent is over; over the bare root this happens on the
    // first pass and the result is empty.
    if (child == None) return innermost;
    innermost = child;
    at = child;
  }
}

std::optional<unsigned long> foreground_window(Display* display) {
  const ::Window root = DefaultRootWindow(display);
  // A window manager may set the property to None when no window is active, so that value falls
  // through to the focus as an absent property does.
  if (auto active = long_property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active != None) {
    return active;
  }
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != None && focus != PointerRoot) return toplevel_of(display, focus);
  // Focus None ends the search here; only PointerRoot lets the pointer decide.
  if (focus != PointerRoot) return std::nullopt;
  if (auto under = window_under_pointer(display)) return toplevel_of(display, *under);
  return std::nullopt;
}

bool is_viewable(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

std::string window_class(Display* display, unsigned long window, std::size_t max_chars) {
  for (std::optional<::Window> at = window; at; at = parent_of(display, *at)) {
    XClassHint hint{};
    // Continuing still runs the loop's step, so the search moves on to the parent.
    if (XGetClassHint(display, *at, &hint) == 0) continue;
    // Copied into a string first, since both hint strings are freed next.
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (name.empty()) continue;
    if (name.size() > max_chars) name.resize(max_chars);
    return name;
  }
  return "?";
}

std::string describe_window_with_process(Display* display, std::optional<unsigned long> window) {
  if (!window) return "yok";
  const auto pid = window_pid(display, *window);
  const std::string process = pid ? process_name(*pid) : "?";
  const bool ours = pid && *pid == static_cast<unsigned long>(getpid());
  return window_class(display, *window, kForegroundClassChars) + " (" + process + (ours ? ", bu uygulama" : "") + ")";
}

}  // namespace orvane::stream::surface
