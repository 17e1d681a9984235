#pragma once
// While one lives, X errors on its connection are swallowed instead of ending the process (the
// default handler and GTK's both end it). Needed around requests that name windows of other
// clients, which may vanish between two requests. Main thread only; traps nest.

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
