/*
 * Reads pixels and window geometry from the X server over a connection the reader opens for
 * itself, and can send a window a close request. Searches for a window walk the tree from the root
 * with a small test per window and stop at the first match. Calls that ask about other clients'
 * windows first put a guard in place, so a window that vanishes midway becomes an empty or false
 * answer instead of ending the process. The guard rests on process-wide state, and everything
 * except the ok check needs a display that did open.
 */
#include "screen_reader.h"

#include <atomic>
#include <cstdlib>
#include <functional>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::road {
namespace {

constexpr const char* kSurfaceClass = "OrvaneStreamSurface";

// The windows walked belong to other clients and may vanish between two requests, whose errors
// Xlib's default handler answers by ending the process. Xlib has one handler for the whole process,
// so while a reader asks, its own connection's errors are swallowed (the request's answer says it
// failed) and any other connection's go on to the handler that was there before.
std::atomic<Display*> asking_display{nullptr};
XErrorHandler handler_before = nullptr;

// Xlib ignores the value returned here, so 0 merely means the error has been dealt with.
int swallow_errors_of_the_asking_display(Display* display, XErrorEvent* error) {
  if (display == asking_display.load()) return 0;
  return handler_before != nullptr ? handler_before(display, error) : 0;
}

// Nests: only the outermost one sets and puts back the handler.
class AskingAboutOtherWindows {
 public:
  // The null check marks the outermost guard: when stream_surface() calls window_rect(), the inner
  // guard finds the display already set and leaves the handler alone.
  explicit AskingAboutOtherWindows(Display* display) : outermost_(asking_display.load() == nullptr) {
    if (!outermost_) return;
    asking_display = display;
    handler_before = XSetErrorHandler(swallow_errors_of_the_asking_display);
  }
  ~AskingAboutOtherWindows() {
    if (!outermost_) return;
    // Errors arrive asynchronously, so the round trip collects those of requests still under way
    // while the swallowing handler is in place. After the restore they would reach the previous
    // handler.
    XSync(asking_display.load(), False);
    XSetErrorHandler(handler_before);
    asking_display = nullptr;
  }
  AskingAboutOtherWindows(const AskingAboutOtherWindows&) = delete;
  AskingAboutOtherWindows& operator=(const AskingAboutOtherWindows&) = delete;

 private:
  bool outermost_;
};

// Visits every window below `under`, depth first; the visitor answers whether to stop.
bool visit(Display* display, Window under, const std::function<bool(Window)>& visitor) {
  // The starting window is tested too, before its children, so a parent wins over a matching
  // child.
  if (visitor(under)) return true;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A window that vanished has no tree to give; its branch is skipped and the walk goes on with
  // its siblings.
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return false;
  bool stopped = false;
  for (unsigned i = 0; i < count && !stopped; ++i) stopped = visit(display, children[i], visitor);
  if (children) XFree(children);
  return stopped;
}

// Xlib allocates both strings, so the comparison is done before they are freed.
bool has_class(Display* display, Window window, const char* name) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = hint.res_class != nullptr && std::string(name) == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

}  // namespace

std::string to_string(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

bool near(const Rgb& seen, const Rgb& wanted) {
  // Allowed per channel: 216 against 255 differs by 39 and passes, 214 differs by 41 and fails.
  constexpr int kTolerance = 40;
  return std::abs(seen.r - wanted.r) <= kTolerance && std::abs(seen.g - wanted.g) <= kTolerance &&
         std::abs(seen.b - wanted.b) <= kTolerance;
}

std::string to_string(const ScreenRect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

struct ScreenReader::Connection {
  Display* display = nullptr;
};

ScreenReader::ScreenReader() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
}

// Defined here because the unique_ptr needs the complete Connection type to delete it.
ScreenReader::~ScreenReader() {
  if (connection_->display) XCloseDisplay(connection_->display);
}

bool ScreenReader::ok() const {
  return connection_->display != nullptr;
}

int ScreenReader::width() const {
  return DisplayWidth(connection_->display, DefaultScreen(connection_->display));
}

int ScreenReader::height() const {
  return DisplayHeight(connection_->display, DefaultScreen(connection_->display));
}

Rgb ScreenReader::pixel(int x, int y) {
  Display* d = connection_->display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  // Far outside 0 to 255, so near() refuses a failed read for any real colour.
  if (!image) return {-1000, -1000, -1000};
  const unsigned long p = XGetPixel(image, 0, 0);
  // The shifts fit a layout with red in bits 16 to 23, green in 8 to 15 and blue lowest: 0xFF8000
  // gives 255, 128, 0.
  Rgb out{static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
          static_cast<int>(p & image->blue_mask)};
  XDestroyImage(image);
  return out;
}

std::optional<ScreenRect> ScreenReader::window_rect(unsigned long window) {
  Display* d = connection_->display;
  AskingAboutOtherWindows asking(d);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, window, &attrs) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // Attributes give a position relative to the parent, so the window's own origin is translated to
  // the root: a borderless child at 5,7 in a parent at 100,50 gives 105,57.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return ScreenRect{x, y, attrs.width, attrs.height};
}

std::optional<ScreenRect> ScreenReader::stream_surface() {
  Display* d = connection_->display;
  AskingAboutOtherWindows asking(d);
  std::optional<ScreenRect> found;
  visit(d, DefaultRootWindow(d), [&](Window w) {
    if (!has_class(d, w, kSurfaceClass)) return false;
    XWindowAttributes attrs{};
    // Viewable means that the window and all its ancestors are mapped; a hidden surface is passed
    // over and the search continues.
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable) return false;
    found = window_rect(w);
    return true;
  });
  return found;
}

bool ScreenReader::surface_has_focus() {
  Display* d = connection_->display;
  AskingAboutOtherWindows asking(d);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // The focus can be none or PointerRoot, which are not windows and have no class to ask for.
  return focus != 0 && focus != PointerRoot && has_class(d, focus, kSurfaceClass);
}

std::optional<unsigned long> ScreenReader::covering_window() {
  Display* d = connection_->display;
  AskingAboutOtherWindows asking(d);
  const Window root = DefaultRootWindow(d);
  std::optional<unsigned long> found;
  visit(d, root, [&](Window w) {
    // The root always spans the screen and would otherwise be the first match.
    if (w == root) return false;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable) return false;
    auto rect = window_rect(w);
    // Reaching past the edges counts as covering: on 1920x1080, 1924x1084 at -2,-2 passes, while
    // 1920x1050 at 0,0 leaves 30 rows and fails.
    if (!rect || rect->x > 0 || rect->y > 0 || rect->x + rect->width < width() || rect->y + rect->height < height())
      return false;
    found = w;
    return true;
  });
  return found;
}

bool ScreenReader::ask_to_close(unsigned long window) {
  Display* d = connection_->display;
  AskingAboutOtherWindows asking(d);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 makes the server read the data as the long values filled in below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window. The result doesn't
  // tell whether that window exists or closes.
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XFlush(d);
  return sent;
}

}  // namespace orvane::road
