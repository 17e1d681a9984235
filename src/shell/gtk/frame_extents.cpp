/*
 * Asks the window manager for a window's frame with a message to the root window, then waits for
 * _NET_FRAME_EXTENTS to change on that window. The caller gets no result: an answer, a timeout and
 * an early return look the same.
 */
#include "shell/gtk/frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <cerrno>

namespace orvane::shell::gtk {
namespace {

// Only a property of exactly four 32-bit cardinals counts, one for each side of the frame.
bool has_extents(Display* display, ::Window window, Atom extents) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool got = XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                      &after, &data) == Success &&
                   type == XA_CARDINAL && format == 32 && count == 4;
  if (data != nullptr) XFree(data);
  return got;
}

}  // namespace

void await_frame_extents(GdkWindow* window, std::chrono::milliseconds limit) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  GdkScreen* screen = gdk_window_get_screen(window);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) return;
  // A connection of our own, so that waiting for the answer takes no event from the toolkit's.
  Display* own = XOpenDisplay(DisplayString(GDK_WINDOW_XDISPLAY(window)));
  if (own == nullptr) return;
  const ::Window xid = GDK_WINDOW_XID(window);
  const Atom extents = XInternAtom(own, "_NET_FRAME_EXTENTS", False);
  // Property changes are selected before the check. In the other order, an answer arriving between
  // the two would go unnoticed and the wait would last the full limit.
  XSelectInput(own, xid, PropertyChangeMask);
  if (!has_extents(own, xid, extents)) {
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = xid;
    ask.xclient.message_type = XInternAtom(own, "_NET_REQUEST_FRAME_EXTENTS", False);
    ask.xclient.format = 32;
    XSendEvent(own, DefaultRootWindow(own), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XFlush(own);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool answered = false; !answered;) {
      // Events that Xlib has already read are no longer on the socket, so its queue is emptied
      // before poll sleeps on the connection.
      while (!answered && XPending(own) > 0) {
        XEvent event;
        XNextEvent(own, &event);
        answered = event.type == PropertyNotify && event.xproperty.atom == extents;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (answered || left.count() <= 0) break;
      pollfd readable{ConnectionNumber(own), POLLIN, 0};
      // A signal only starts another round with the time still left: interrupted after 300 ms of
      // 1000, it waits about 700 more.
      if (poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    }
  }
  XCloseDisplay(own);
}

}  // namespace orvane::shell::gtk
