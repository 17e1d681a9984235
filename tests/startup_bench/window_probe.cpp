/*
 * Finds a process's window among the X root's children, tells from sampled pixels whether more
 * than its background has been drawn, and sums resident memory over a process tree read from
 * /proc. Nothing is kept between calls, so a caller can poll; window_painted takes the id that
 * find_window returned. Xlib's default error handler exits the process, so a caller whose window
 * may vanish has to install one that returns.
 */
#include "window_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::startup_bench {

namespace {

bool has_pid(Display* display, Window window, Atom property, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
      Success)
    return false;
  // Xlib delivers format-32 items as an array of long, 8 bytes each on 64-bit Linux, hence the
  // unsigned long.
  const bool match = data != nullptr && format == 32 && count == 1 &&
                     *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
  if (data != nullptr) XFree(data);
  return match;
}

}  // namespace

unsigned long find_window(Display* display, pid_t pid) {
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // Children come in stacking order, bottom first; the first viewable match ends the search.
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (has_pid(display, children[i], property, pid)) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool window_painted(Display* display, unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool painted = false;
  // Sampling every second row and column reads a quarter of the pixels: at most 577 x 450 for a
  // window of 1154x900.
  for (int y = 0; y < image->height && !painted; y += 2)
    for (int x = 0; x < image->width; x += 2)
      if (XGetPixel(image, x, y) != first) {
        painted = true;
        break;
      }
  XDestroyImage(image);
  return painted;
}

std::uint64_t tree_resident_kib(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::uint64_t> resident;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    pid_t self = 0, parent = 0;
    std::uint64_t kib = 0;
    while (std::getline(status, line)) {
      std::istringstream in(line.substr(line.find(':') + 1));
      if (line.starts_with("Pid:")) in >> self;
      if (line.starts_with("PPid:")) in >> parent;
      if (line.starts_with("VmRSS:")) in >> kib;
    }
    // A process that ended after the listing leaves no Pid line to read.
    if (self == 0) continue;
    children[parent].push_back(self);
    resident[self] = kib;
  }
  std::uint64_t total = 0;
  std::vector<pid_t> pending = {pid};
  while (!pending.empty()) {
    const pid_t p = pending.back();
    pending.pop_back();
    // A pid without an entry adds 0, so a tree that has gone totals 0.
    total += resident[p];
    for (pid_t c : children[p]) pending.push_back(c);
  }
  return total;
}

}  // namespace orvane::startup_bench
