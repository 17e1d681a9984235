#pragma once
// What the X server shows: the colour of screen pixels, where a window lies on the screen, the
// stream surface window, and whether some window covers the whole screen; and the close request a
// window manager sends. Xlib stays inside the source file (its macros clash with the test headers).

#include <memory>
#include <optional>
#include <string>

namespace orvane::road {

struct Rgb {
  int r = 0, g = 0, b = 0;
};
std::string to_string(const Rgb& c);

// Pictures pass through studio-range YUV and back, so colours come out a little off.
bool near(const Rgb& seen, const Rgb& wanted);

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::string to_string(const ScreenRect& r);

class ScreenReader {
 public:
  ScreenReader();
  ~ScreenReader();
  bool ok() const;

  int width() const;
  int height() const;
  // The pixel at a place of the screen, read back from the X server.
  Rgb pixel(int x, int y);
  // Where a window's top-left corner lies on the screen; none when it does not exist.
  std::optional<ScreenRect> window_rect(unsigned long window);
  // The viewable window of the stream surface's class, when there is one.
  std::optional<ScreenRect> stream_surface();
  // Whether the window with the keyboard focus is the stream surface.
  bool surface_has_focus();
  // The viewable window that covers the whole screen (a full-screen window), when there is one.
  std::optional<unsigned long> covering_window();
  // Asks a top-level window to close, as a window manager does when the user clicks its close
  // button (WM_DELETE_WINDOW); whether the request went out.
  bool ask_to_close(unsigned long window);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace orvane::road
