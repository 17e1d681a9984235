#include "stream/surface/surface_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "logging/log.h"

namespace orvane::stream::surface {
namespace {

constexpr std::string_view kTarget = "stream.surface";

std::uint32_t at_least_one(std::int32_t side) {
  return static_cast<std::uint32_t>(std::max(side, 1));
}

}  // namespace

SurfaceWindow::SurfaceWindow(Display* display, EmbeddedTargetSlot& target) : display_(display), target_(target) {}

SurfaceWindow::~SurfaceWindow() {
  destroy_pending();
  if (child_) XDestroyWindow(display_, *child_);
  XFlush(display_);
}

base::Expected<unsigned long, std::string> SurfaceWindow::create_child(unsigned long parent, const SurfaceRect& rect) {
  const int screen = DefaultScreen(display_);
  const ::Window child = XCreateSimpleWindow(display_, parent, rect.x, rect.y, at_least_one(rect.width),
                                             at_least_one(rect.height), 0, 0, BlackPixel(display_, screen));
  if (child == 0) return base::unexpected(std::string("gömülü yüzey açılamadı (XCreateSimpleWindow)"));
  XClassHint hint{};
  hint.res_name = const_cast<char*>(kSurfaceClass);
  hint.res_class = const_cast<char*>(kSurfaceClass);
  XSetClassHint(display_, child, &hint);
  logging::debug(kTarget, "gömülü yüzey açıldı (xid " + std::to_string(child) + ")");
  return static_cast<unsigned long>(child);
}

void SurfaceWindow::publish_target() {
  if (child_ && visible_) {
    target_.set(EmbeddedTarget{*child_, at_least_one(rect_.width), at_least_one(rect_.height)});
  } else {
    target_.set(std::nullopt);
  }
}

base::Expected<void, std::string> SurfaceWindow::place(unsigned long parent, const SurfaceRect& rect, bool visible) {
  if (rect.width < 1 || rect.height < 1) return base::unexpected(std::string(kInvalidSizeText));
  if (visible) target_.set_covered(false);
  if (!child_) {
    auto made = create_child(parent, rect);
    if (!made) {
      logging::warn(kTarget, "yüzey yerleştirilemedi: " + made.error());
      return base::unexpected(made.error());
    }
    child_ = *made;
  }
  parent_ = parent;
  XMoveResizeWindow(display_, *child_, rect.x, rect.y, at_least_one(rect.width), at_least_one(rect.height));
  XRaiseWindow(display_, *child_);
  if (visible) {
    XMapWindow(display_, *child_);
  } else {
    XUnmapWindow(display_, *child_);
  }
  XFlush(display_);
  rect_ = rect;
  placed_ = true;
  visible_ = visible;
  publish_target();
  logging::info(kTarget, std::string("yüzey yerleştirildi (") + (visible ? "görünür" : "gizli") +
                             "): " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + " @ " +
                             std::to_string(rect.x) + "," + std::to_string(rect.y));
  return {};
}

void SurfaceWindow::hide_now() {
  target_.set(std::nullopt);
  if (placed_) visible_ = false;
  if (child_) {
    XUnmapWindow(display_, *child_);
    XFlush(display_);
  }
}

void SurfaceWindow::refresh() {
  if (!placed_ || !child_ || parent_ == 0) return;
  destroy_pending();
  XUnmapWindow(display_, *child_);
  pending_destroy_ = child_;
  child_.reset();
  auto made = create_child(parent_, rect_);
  if (!made) {
    logging::warn(kTarget, "gömülü yüzey tazelenemedi: " + made.error());
    target_.set(std::nullopt);
    return;
  }
  child_ = *made;
  XRaiseWindow(display_, *child_);
  if (visible_) XMapWindow(display_, *child_);
  XFlush(display_);
  publish_target();
  logging::debug(kTarget, "gömülü yüzey tazelendi");
}

void SurfaceWindow::destroy_pending() {
  if (!pending_destroy_) return;
  XDestroyWindow(display_, *pending_destroy_);
  XFlush(display_);
  pending_destroy_.reset();
}

}  // namespace orvane::stream::surface
