#pragma once
// The program's one door to SDL2's video: a window around a native X11 window or a borderless
// window of its own, its renderer, streaming YUV textures for decoded pictures, a blended RGBA
// texture for the overlay, and reading drawn pixels back. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace orvane::sdl {

// Starts SDL's video and event subsystems; the error is SDL's text.
base::Expected<void, std::string> start_video_subsystem();
// The name of the video driver in use (empty when none).
std::string video_driver_name();
// Reads what SDL's devices and connections have for its queue.
void pump_events();
// Drops the queued events other than controller arrivals and removals, without a pump.
void drop_events_but_controller_devices();

enum class YuvLayout : std::uint8_t { I420, Nv12 };
// Packed 32-bit pixels by their bytes in memory; the fourth byte is unused.
enum class PackedOrder : std::uint8_t { Bgrx, Rgbx };

// The window's own pixels, drawn into directly by a software renderer's owner; valid until the
// next call into the renderer or the window.
struct WindowPixels {
  std::uint8_t* bytes = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
  PackedOrder order = PackedOrder::Bgrx;
};

struct Plane {
  const std::uint8_t* bytes = nullptr;
  int stride = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixels in memory order B, G, R, A per pixel, rows top to bottom.
struct ReadPixels {
  int width = 0;
  int height = 0;
  int pitch = 0;
  std::vector<std::uint8_t> bytes;
};

class Texture {
 public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend class Renderer;
  Texture(void* texture, int width, int height) : texture_(texture), width_(width), height_(height) {}
  void* texture_;
  int width_;
  int height_;
};

class Renderer {
 public:
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  std::string name() const;
  // Whether SDL draws in software (into the window's own pixels) rather than on a GPU.
  bool is_software() const;
  base::Expected<void, std::string> set_vsync(bool on);
  void clear_black();
  void present();
  // The output size in pixels; 0 x 0 when SDL cannot tell.
  void output_size(int& width, int& height) const;

  base::Expected<std::unique_ptr<Texture>, std::string> create_yuv_texture(YuvLayout layout, int width, int height);
  // The planes: Y, U, V for I420; Y, UV for NV12 (the third is ignored).
  base::Expected<void, std::string> upload_yuv(Texture& texture, YuvLayout layout, const Plane planes[3]);
  // Software renderer only: what was drawn so far is done, and the window's pixels are open to be
  // written; draws after this land on top of what is written.
  base::Expected<WindowPixels, std::string> window_pixels();
  // A static texture of R, G, B, A bytes in memory order, blended over what is drawn below it.
  base::Expected<std::unique_ptr<Texture>, std::string> create_rgba_texture(int width, int height);
  // Writes the whole texture: rows of width x 4 bytes, top to bottom.
  base::Expected<void, std::string> upload_rgba(Texture& texture, std::span<const std::uint8_t> pixels);
  // Draws the whole texture into `target`, or over the whole output when `target` is null.
  void draw(const Texture& texture, const Rect* target);
  base::Expected<ReadPixels, std::string> read_pixels(const Rect* area) const;

 private:
  friend class Window;
  explicit Renderer(void* renderer) : renderer_(renderer) {}
  void* renderer_;
};

class Window {
 public:
  // An SDL window around an existing X11 window (its XID).
  static base::Expected<std::unique_ptr<Window>, std::string> wrap_native(unsigned long native_window);
  // A borderless window of the given size, titled "Orvane"; centred on `centred_on` when given.
  static base::Expected<std::unique_ptr<Window>, std::string> create_borderless(
      int width, int height, std::optional<int> centred_on = std::nullopt);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  base::Expected<std::unique_ptr<Renderer>, std::string> create_renderer();
  base::Expected<void, std::string> set_fullscreen(bool on);
  // 0.0 (clear) to 1.0 (opaque); the error is SDL's text, e.g. where the platform has no opacity.
  base::Expected<void, std::string> set_opacity(float opacity);
  void size(int& width, int& height) const;
  void hide_cursor();
  void show_cursor();
  // Whether SDL shows its cursor at the moment.
  bool cursor_visible() const;

  // Input focus and full-screen state as SDL knows them.
  bool has_input_focus() const;
  bool is_fullscreen() const;
  // Relative mouse mode (SDL2 keeps one for the whole program) and the grabs that keep keyboard
  // and mouse inside this window; failures are SDL's and are not reported.
  void set_relative_mouse(bool on);
  void set_keyboard_grab(bool on);
  void set_mouse_grab(bool on);
  bool keyboard_grabbed() const;

  // Whether SDL's X connection holds input that no pump has taken yet: events already read into
  // Xlib's queue, or bytes on its socket (requests Xlib still holds are sent first). True where the
  // window is not an X11 one, so that the caller pumps as always.
  bool input_waiting() const;

 private:
  explicit Window(void* window);
  void* window_;
  void* x_display_ = nullptr;  // SDL's X connection (a Display*); null where the window is not an X11 one
};

// Where a full-screen window opens: on the display holding the anchor point, centred, or, without
// one, on the primary display at SDL's default place. The size is the display's usable size.
struct DisplayChoice {
  std::optional<int> anchored;  // the display's index, when the anchor picked one
  int width = 1920;
  int height = 1080;
  std::string name;  // the anchored display's name; empty when none or unreadable
};
DisplayChoice choose_display(std::optional<Point> anchor);

}  // namespace orvane::sdl
