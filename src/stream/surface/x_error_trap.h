#pragma once
// While one lives, X errors are swallowed instead of ending the process (the default handler and
// GTK's both end it). Xlib's handler is one for the whole process, so errors of other connections
// made meanwhile are swallowed too; the trap therefore lives only across a few requests. Needed
// around requests that name windows of other clients, which may vanish between two requests.
// Main thread only; traps nest.

typedef struct _XDisplay Display;

namespace orvane::stream::surface {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  Display* display_;
  void* previous_;
};

}  // namespace orvane::stream::surface
