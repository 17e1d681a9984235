#pragma once
// The embedded surface's X11 child window over the main window's web view, exactly over the
// rectangle the page reserves for the stream. Main thread only.
//
// Each tear-down of the SDL window that wrapped a child gives a fresh child at the same place, so
// SDL never wraps a window it has seen before; the old child is destroyed one tick later, after
// SDL has let go of it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "stream/surface/embedded_target.h"

typedef struct _XDisplay Display;

namespace orvane::stream::surface {

// The window class other tools (and the tests) find the surface by.
inline constexpr const char* kSurfaceClass = "OrvaneStreamSurface";

struct SurfaceRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class SurfaceWindow {
 public:
  // `display` is the main window's X connection; `target` receives the visible child.
  SurfaceWindow(Display* display, EmbeddedTargetSlot& target);
  ~SurfaceWindow();
  SurfaceWindow(const SurfaceWindow&) = delete;
  SurfaceWindow& operator=(const SurfaceWindow&) = delete;

  // Places the child (made on first use) over `rect` of `parent`, shown or hidden; the target is
  // set only when visible. A rect with a side below 1 answers kInvalidSizeText and changes nothing.
  base::Expected<void, std::string> place(unsigned long parent, const SurfaceRect& rect, bool visible);
  // Hides the child and clears the target; the rectangle stays remembered.
  void hide_now();
  // Replaces the child by a fresh one at the same place and visibility; the old one waits in
  // pending destruction.
  void refresh();
  // Destroys a child left by refresh; the presenter calls it at the start of each tick.
  void destroy_pending();

  std::optional<unsigned long> child() const { return child_; }

 private:
  base::Expected<unsigned long, std::string> create_child(unsigned long parent, const SurfaceRect& rect);
  void publish_target();

  Display* display_;
  EmbeddedTargetSlot& target_;
  std::optional<unsigned long> child_;
  std::optional<unsigned long> pending_destroy_;
  unsigned long parent_ = 0;
  SurfaceRect rect_;
  bool placed_ = false;
  bool visible_ = false;
};

}  // namespace orvane::stream::surface
