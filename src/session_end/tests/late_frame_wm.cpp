// A small reparenting window manager for tests, on the display of $DISPLAY. It frames each window
// a while after the window asks to be mapped, as a busy window manager does, and says so:
//
//   late-frame-wm FRAME_DELAY_MS LEFT RIGHT TOP BOTTOM WORK_W WORK_H
//
// It announces a work area of WORK_W x WORK_H at the screen's top left and the frame extents it
// supports, answers a request for the frame extents at once (before any frame exists) and sets
// them on the window when it frames it. On standard output it writes "ready" once it manages the
// screen, then "map WxH+X+Y" with the window's own geometry when a window asks to be mapped, and
// "framed WxH+X+Y" with the frame's when it maps the frame: what a user sees first.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Extents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

Display* dpy = nullptr;
Window root = 0;
Extents extents;
std::chrono::milliseconds frame_delay{0};
Atom net_frame_extents = 0;

// Clients waiting for their frame, and the frames of framed clients.
std::map<Window, Clock::time_point> due;
std::map<Window, Window> frame_of;

Atom atom(const char* name) {
  return XInternAtom(dpy, name, False);
}

void set_cardinals(Window window, Atom property, const std::vector<long>& values) {
  XChangeProperty(dpy, window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void set_frame_extents(Window client) {
  set_cardinals(client, net_frame_extents, {extents.left, extents.right, extents.top, extents.bottom});
}

void announce(int work_w, int work_h) {
  const Window check = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom supporting = atom("_NET_SUPPORTING_WM_CHECK");
  XChangeProperty(dpy, root, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check),
                  1);
  XChangeProperty(dpy, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  const char* name = "late-frame-wm";
  XChangeProperty(dpy, check, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name), 13);
  const std::vector<long> supported = {static_cast<long>(supporting),
                                       static_cast<long>(atom("_NET_WORKAREA")),
                                       static_cast<long>(atom("_NET_CURRENT_DESKTOP")),
                                       static_cast<long>(atom("_NET_NUMBER_OF_DESKTOPS")),
                                       static_cast<long>(net_frame_extents),
                                       static_cast<long>(atom("_NET_REQUEST_FRAME_EXTENTS"))};
  XChangeProperty(dpy, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported.data()), static_cast<int>(supported.size()));
  set_cardinals(root, atom("_NET_NUMBER_OF_DESKTOPS"), {1});
  set_cardinals(root, atom("_NET_CURRENT_DESKTOP"), {0});
  set_cardinals(root, atom("_NET_WORKAREA"), {0, 0, work_w, work_h});
}

void print_geometry(const char* what, Window window) {
  Window r = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(dpy, window, &r, &x, &y, &w, &h, &border, &depth) == 0) return;
  std::printf("%s %ux%u+%d+%d\n", what, w, h, x, y);
  std::fflush(stdout);
}

// Tells the client where it is on the screen, as a window manager must after moving its frame.
void tell_position(Window client) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, client, &attrs) == 0) return;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, client, root, 0, 0, &x, &y, &child);
  XEvent notify{};
  notify.xconfigure.type = ConfigureNotify;
  notify.xconfigure.event = client;
  notify.xconfigure.window = client;
  notify.xconfigure.x = x;
  notify.xconfigure.y = y;
  notify.xconfigure.width = attrs.width;
  notify.xconfigure.height = attrs.height;
  XSendEvent(dpy, client, False, StructureNotifyMask, &notify);
}

void frame(Window client) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, client, &attrs) == 0) return;
  const Window f = XCreateSimpleWindow(
      dpy, root, attrs.x, attrs.y, static_cast<unsigned>(attrs.width + extents.left + extents.right),
      static_cast<unsigned>(attrs.height + extents.top + extents.bottom), 0, 0, 0x404040);
  XSelectInput(dpy, f, SubstructureRedirectMask | SubstructureNotifyMask);
  XAddToSaveSet(dpy, client);
  XReparentWindow(dpy, client, f, static_cast<int>(extents.left), static_cast<int>(extents.top));
  set_frame_extents(client);
  frame_of[client] = f;
  XMapWindow(dpy, client);
  XMapWindow(dpy, f);
  print_geometry("framed", f);
  tell_position(client);
}

void configure(const XConfigureRequestEvent& request) {
  const auto framed = frame_of.find(request.window);
  if (framed == frame_of.end()) {
    XWindowChanges changes{request.x,     request.y,     request.width, request.height, request.border_width,
                           request.above, request.detail};
    XConfigureWindow(dpy, request.window, static_cast<unsigned>(request.value_mask), &changes);
    return;
  }
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, request.window, &attrs);
  const int width = (request.value_mask & CWWidth) ? request.width : attrs.width;
  const int height = (request.value_mask & CWHeight) ? request.height : attrs.height;
  XResizeWindow(dpy, request.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XResizeWindow(dpy, framed->second, static_cast<unsigned>(width + extents.left + extents.right),
                static_cast<unsigned>(height + extents.top + extents.bottom));
  if (request.value_mask & (CWX | CWY)) {
    XWindowAttributes f{};
    XGetWindowAttributes(dpy, framed->second, &f);
    XMoveWindow(dpy, framed->second, (request.value_mask & CWX) ? request.x : f.x,
                (request.value_mask & CWY) ? request.y : f.y);
  }
  tell_position(request.window);
}

void forget(Window client) {
  due.erase(client);
  const auto framed = frame_of.find(client);
  if (framed == frame_of.end()) return;
  XDestroyWindow(dpy, framed->second);
  frame_of.erase(framed);
}

void handle(const XEvent& event) {
  switch (event.type) {
    case MapRequest: {
      const Window client = event.xmaprequest.window;
      if (frame_of.count(client) != 0) {
        XMapWindow(dpy, client);
        break;
      }
      print_geometry("map", client);
      due[client] = Clock::now() + frame_delay;
      break;
    }
    case ConfigureRequest: configure(event.xconfigurerequest); break;
    case ClientMessage:
      if (event.xclient.message_type == atom("_NET_REQUEST_FRAME_EXTENTS")) set_frame_extents(event.xclient.window);
      break;
    case DestroyNotify: forget(event.xdestroywindow.window); break;
    case UnmapNotify:
      if (event.xunmap.event != root && frame_of.count(event.xunmap.window) != 0 && !event.xunmap.send_event) {
        XUnmapWindow(dpy, frame_of[event.xunmap.window]);
      }
      break;
    default: break;
  }
}

}  // namespace

// Windows vanish between two requests about them; that is no reason to stop managing the rest.
static int ignore(Display*, XErrorEvent*) {
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: late-frame-wm FRAME_DELAY_MS LEFT RIGHT TOP BOTTOM WORK_W WORK_H\n");
    return 2;
  }
  frame_delay = std::chrono::milliseconds(std::atol(argv[1]));
  extents = Extents{std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5])};
  dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  root = DefaultRootWindow(dpy);
  net_frame_extents = atom("_NET_FRAME_EXTENTS");
  XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy, False);
  XSetErrorHandler(ignore);
  announce(std::atoi(argv[6]), std::atoi(argv[7]));
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      handle(event);
    }
    const auto now = Clock::now();
    for (auto it = due.begin(); it != due.end();) {
      if (it->second <= now) {
        frame(it->first);
        it = due.erase(it);
      } else {
        ++it;
      }
    }
    XFlush(dpy);
    int wait_ms = -1;
    for (const auto& [client, when] : due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
      if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left);
    }
    pollfd watched{ConnectionNumber(dpy), POLLIN, 0};
    if (poll(&watched, 1, wait_ms) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0) return 0;
  }
}
