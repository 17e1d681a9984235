#include "sdl/display_containing.h"
#include "sdl/sdl_video.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sdl/sdl_audio.h"
#include "sdl/sdl_start.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

#include "sdl/x_output.h"

namespace orvane::sdl {
namespace {

SDL_Texture* texture_of(void* texture) {
  return static_cast<SDL_Texture*>(texture);
}
SDL_Renderer* renderer_of(void* renderer) {
  return static_cast<SDL_Renderer*>(renderer);
}
SDL_Window* window_of(void* window) {
  return static_cast<SDL_Window*>(window);
}

base::Unexpected<std::string> sdl_failure() {
  return base::unexpected(error_text());
}

}  // namespace

base::Expected<void, std::string> start_video_subsystem() {
  // The software renderer draws into the window's surface. On X11, SDL by default puts that surface
  // on screen through an OpenGL texture, which without a GPU means Mesa's software rasteriser
  // copying and drawing every picture once more (about 20 ms a 1080p picture here); the X server's
  // shared-memory image shows it directly. An accelerated renderer never uses the window surface.
  // The environment variable of the hint still wins.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (start_subsystems(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return sdl_failure();
  return {};
}

std::string video_driver_name() {
  const char* name = SDL_GetCurrentVideoDriver();
  return name == nullptr ? std::string() : std::string(name);
}

void pump_events() {
  SDL_PumpEvents();
}

void drop_events_but_controller_devices() {
  // SDL_FlushEvents does not pump.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_CONTROLLERDEVICEADDED - 1);
  SDL_FlushEvents(SDL_CONTROLLERDEVICEREMOVED + 1, SDL_LASTEVENT);
}

Texture::~Texture() {
  SDL_DestroyTexture(texture_of(texture_));
}

Renderer::~Renderer() {
  SDL_DestroyRenderer(renderer_of(renderer_));
}

std::string Renderer::name() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_of(renderer_), &info) != 0 || info.name == nullptr) return "?";
  return info.name;
}

bool Renderer::is_software() const {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_of(renderer_), &info) != 0) return false;
  return (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

base::Expected<void, std::string> Renderer::set_vsync(bool on) {
  if (SDL_RenderSetVSync(renderer_of(renderer_), on ? 1 : 0) != 0) return sdl_failure();
  return {};
}

void Renderer::clear_black() {
  SDL_SetRenderDrawColor(renderer_of(renderer_), 0, 0, 0, 255);
  SDL_RenderClear(renderer_of(renderer_));
}

void Renderer::present() {
  SDL_RenderPresent(renderer_of(renderer_));
}

void Renderer::output_size(int& width, int& height) const {
  if (SDL_GetRendererOutputSize(renderer_of(renderer_), &width, &height) != 0) width = height = 0;
}

base::Expected<std::unique_ptr<Texture>, std::string> Renderer::create_yuv_texture(YuvLayout layout, int width,
                                                                                   int height) {
  if (layout == YuvLayout::I420 && (width % 2 != 0 || height % 2 != 0)) {
    return base::unexpected("I420 dokusu tek sayılı ölçüyle kurulamaz (" + std::to_string(width) + "x" +
                            std::to_string(height) + ")");
  }
  const Uint32 format = layout == YuvLayout::Nv12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV;
  SDL_Texture* texture = SDL_CreateTexture(renderer_of(renderer_), format, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture == nullptr) return sdl_failure();
  return std::unique_ptr<Texture>(new Texture(texture, width, height));
}

base::Expected<void, std::string> Renderer::upload_yuv(Texture& texture, YuvLayout layout, const Plane planes[3]) {
  const int result =
      layout == YuvLayout::Nv12
          ? SDL_UpdateNVTexture(texture_of(texture.texture_), nullptr, planes[0].bytes, planes[0].stride,
                                planes[1].bytes, planes[1].stride)
          : SDL_UpdateYUVTexture(texture_of(texture.texture_), nullptr, planes[0].bytes, planes[0].stride,
                                 planes[1].bytes, planes[1].stride, planes[2].bytes, planes[2].stride);
  if (result != 0) return sdl_failure();
  return {};
}

base::Expected<WindowPixels, std::string> Renderer::window_pixels() {
  // A software renderer draws into the window's surface itself, queued until a flush.
  if (SDL_RenderFlush(renderer_of(renderer_)) != 0) return sdl_failure();
  SDL_Window* window = SDL_RenderGetWindow(renderer_of(renderer_));
  if (window == nullptr) return sdl_failure();
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return sdl_failure();
  if (SDL_MUSTLOCK(surface) || surface->format->BytesPerPixel != 4) {
    return base::unexpected(std::string("pencere yüzeyi 32 bitlik değil"));
  }
  // SDL names 32-bit formats by the value's bits: XRGB8888 is B, G, R, X in memory here.
  const Uint32 format = surface->format->format;
  WindowPixels pixels;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    pixels.order = PackedOrder::Bgrx;
  } else if (format == SDL_PIXELFORMAT_BGR888 || format == SDL_PIXELFORMAT_ABGR8888) {
    pixels.order = PackedOrder::Rgbx;
  } else {
    return base::unexpected(std::string("pencere yüzeyinin biçimi tanınmıyor: ") + SDL_GetPixelFormatName(format));
  }
  pixels.bytes = static_cast<std::uint8_t*>(surface->pixels);
  pixels.pitch = surface->pitch;
  pixels.width = surface->w;
  pixels.height = surface->h;
  return pixels;
}

base::Expected<std::unique_ptr<Texture>, std::string> Renderer::create_rgba_texture(int width, int height) {
  SDL_Texture* texture =
      SDL_CreateTexture(renderer_of(renderer_), SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
  if (texture == nullptr) return sdl_failure();
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  return std::unique_ptr<Texture>(new Texture(texture, width, height));
}

base::Expected<void, std::string> Renderer::upload_rgba(Texture& texture, std::span<const std::uint8_t> pixels) {
  const std::uint64_t pitch = std::uint64_t(std::max(texture.width_, 0)) * 4;
  if (pitch > std::uint64_t(std::numeric_limits<int>::max()) ||
      pixels.size() < pitch * std::uint64_t(std::max(texture.height_, 0))) {
    return base::unexpected(std::string("bitmap ölçüsü dokuya uymuyor"));
  }
  if (SDL_UpdateTexture(texture_of(texture.texture_), nullptr, pixels.data(), static_cast<int>(pitch)) != 0) {
    return sdl_failure();
  }
  return {};
}

void Renderer::draw(const Texture& texture, const Rect* target) {
  if (target == nullptr) {
    SDL_RenderCopy(renderer_of(renderer_), texture_of(texture.texture_), nullptr, nullptr);
    return;
  }
  const SDL_Rect dst{target->x, target->y, target->width, target->height};
  SDL_RenderCopy(renderer_of(renderer_), texture_of(texture.texture_), nullptr, &dst);
}

base::Expected<ReadPixels, std::string> Renderer::read_pixels(const Rect* area) const {
  ReadPixels read;
  SDL_Rect rect{};
  if (area != nullptr) {
    rect = SDL_Rect{area->x, area->y, area->width, area->height};
  } else {
    output_size(rect.w, rect.h);
  }
  if (rect.w <= 0 || rect.h <= 0) return base::unexpected(std::string("okunacak alan boş"));
  read.width = rect.w;
  read.height = rect.h;
  read.pitch = rect.w * 4;
  read.bytes.resize(std::size_t(read.pitch) * std::size_t(read.height));
  // ARGB8888 as a 32-bit value is B, G, R, A in memory on this little-endian machine.
  if (SDL_RenderReadPixels(renderer_of(renderer_), &rect, SDL_PIXELFORMAT_ARGB8888, read.bytes.data(), read.pitch) !=
      0) {
    return sdl_failure();
  }
  return read;
}

base::Expected<std::unique_ptr<Window>, std::string> Window::wrap_native(unsigned long native_window) {
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(native_window));
  if (window == nullptr) return sdl_failure();
  std::unique_ptr<Window> wrapped(new Window(window));
  // SDL does not ask for the input of a window it did not make; without this it sees no key,
  // pointer or focus event of the child. Synced, not only sent: the X server may take another
  // client's request first, and a change to the child made just after this returns would then
  // reach nobody.
  if (auto* display = static_cast<Display*>(wrapped->x_display_)) {
    XSelectInput(display, native_window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     EnterWindowMask | LeaveWindowMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    XSync(display, False);
  }
  return wrapped;
}

base::Expected<std::unique_ptr<Window>, std::string> Window::create_borderless(int width, int height,
                                                                               std::optional<int> centred_on) {
  const int position = centred_on ? SDL_WINDOWPOS_CENTERED_DISPLAY(*centred_on) : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* window = SDL_CreateWindow("Orvane", position, position, width, height, SDL_WINDOW_BORDERLESS);
  if (window == nullptr) return base::unexpected("SDL error: " + error_text());
  return std::unique_ptr<Window>(new Window(window));
}

Window::Window(void* window) : window_(window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_of(window_), &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    x_display_ = info.info.x11.display;
  }
}

Window::~Window() {
  SDL_DestroyWindow(window_of(window_));
}

bool Window::input_waiting() const {
  if (x_display_ == nullptr) return true;
  // SDL's own pump asks the same way: Xlib's queue first, then whether the socket is readable. One
  // system call at most, where reading the socket without waiting costs two. Requests still in
  // Xlib's buffer are sent first, so that what they provoke can arrive; a flush with nothing to send
  // would only read the socket twice.
  auto* display = static_cast<Display*>(x_display_);
  if (x_output_waiting(display)) XFlush(display);
  if (XEventsQueued(display, QueuedAlready) > 0) return true;
  pollfd socket{ConnectionNumber(display), POLLIN, 0};
  return poll(&socket, 1, 0) > 0;
}

base::Expected<std::unique_ptr<Renderer>, std::string> Window::create_renderer() {
  SDL_Renderer* renderer = SDL_CreateRenderer(window_of(window_), -1, 0);
  if (renderer == nullptr) return sdl_failure();
  return std::unique_ptr<Renderer>(new Renderer(renderer));
}

base::Expected<void, std::string> Window::set_fullscreen(bool on) {
  if (SDL_SetWindowFullscreen(window_of(window_), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return sdl_failure();
  return {};
}

base::Expected<void, std::string> Window::set_opacity(float opacity) {
  if (SDL_SetWindowOpacity(window_of(window_), opacity) != 0) return sdl_failure();
  return {};
}

void Window::size(int& width, int& height) const {
  SDL_GetWindowSize(window_of(window_), &width, &height);
}

void Window::hide_cursor() {
  SDL_ShowCursor(SDL_DISABLE);
}
void Window::show_cursor() {
  SDL_ShowCursor(SDL_ENABLE);
}
bool Window::cursor_visible() const {
  return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

bool Window::has_input_focus() const {
  return (SDL_GetWindowFlags(window_of(window_)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
bool Window::is_fullscreen() const {
  return (SDL_GetWindowFlags(window_of(window_)) & SDL_WINDOW_FULLSCREEN) != 0;
}
void Window::set_relative_mouse(bool on) {
  SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}
void Window::set_keyboard_grab(bool on) {
  SDL_SetWindowKeyboardGrab(window_of(window_), on ? SDL_TRUE : SDL_FALSE);
}
void Window::set_mouse_grab(bool on) {
  SDL_SetWindowMouseGrab(window_of(window_), on ? SDL_TRUE : SDL_FALSE);
}
bool Window::keyboard_grabbed() const {
  return SDL_GetWindowKeyboardGrab(window_of(window_)) == SDL_TRUE;
}

std::optional<int> display_containing(const std::vector<Rect>& displays, int x, int y) {
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Rect& d = displays[i];
    const bool inside = std::int64_t(x) >= d.x && std::int64_t(x) < std::int64_t(d.x) + d.width &&
                        std::int64_t(y) >= d.y && std::int64_t(y) < std::int64_t(d.y) + d.height;
    if (inside) return static_cast<int>(i);
  }
  return std::nullopt;
}

DisplayChoice choose_display(std::optional<Point> anchor) {
  DisplayChoice choice;
  int index = 0;
  if (anchor) {
    std::vector<Rect> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(i, &bounds) != 0) bounds = SDL_Rect{0, 0, 0, 0};
      displays.push_back(Rect{bounds.x, bounds.y, bounds.w, bounds.h});
    }
    choice.anchored = display_containing(displays, anchor->x, anchor->y);
    if (choice.anchored) {
      index = *choice.anchored;
      if (const char* name = SDL_GetDisplayName(index)) choice.name = name;
    }
  }
  SDL_Rect bounds{};
  if (SDL_GetDisplayUsableBounds(index, &bounds) == 0 || SDL_GetDisplayBounds(index, &bounds) == 0) {
    choice.width = bounds.w;
    choice.height = bounds.h;
  }
  return choice;
}

}  // namespace orvane::sdl
