/*
 * Keeps one black, cursorless child window over a parent and decides when it holds the keyboard
 * focus. Requests that create, move, map or focus windows go out on display_, while events come in
 * on a second connection, events_, so the two are ordered only where a sync forces it. take_events
 * turns pointer crossings into focus moves and drops the cached answers that an event may have
 * outdated; refocus and holds_focus ask the server again once their cache is gone. place and
 * refresh hand the visible child to the target slot. A tick calls take_events, then refocus, then
 * key_poll, which closes the tick's single read.
 */
#include "stream/surface/surface_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "logging/log.h"
#include "stream/surface/keymap_bits.h"
#include "stream/surface/raw_keys.h"
#include "stream/surface/window_queries.h"
#include "stream/surface/x_error_trap.h"

namespace orvane::stream::surface {
namespace {

constexpr std::string_view kTarget = "stream.surface";

constexpr std::size_t kFocusedClassChars = 64;
constexpr std::uint64_t kRefocusLogGapUs = 1'000'000;
constexpr long kWatchedEvents = KeyPressMask | KeyReleaseMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;

// Returns at once, as the timeout is zero. An error from poll (-1) counts as nothing to read, but
// a hang-up counts as readable, so a lost connection still reaches Xlib.
bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, 0) > 0;
}

// X refuses a window with a zero side, and a negative one would turn into a huge unsigned number:
// 0 and -5 both become 1, 200 stays 200.
std::uint32_t at_least_one(std::int32_t side) {
  return static_cast<std::uint32_t>(std::max(side, 1));
}

::Cursor make_blank_cursor(Display* display) {
  // The same all-zero bitmap serves as the cursor's shape and its mask. A zero mask bit leaves the
  // pixel undrawn, so nothing shows whatever the colours are.
  static const char kNoBits[1] = {0};
  const Pixmap empty = XCreateBitmapFromData(display, DefaultRootWindow(display), kNoBits, 1, 1);
  XColor black{};
  const ::Cursor cursor = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
  // The server lets a cursor outlive the pixmap it was made from, so the pixmap can go right away.
  XFreePixmap(display, empty);
  return cursor;
}

}  // namespace

// Sizes are judged before corners, so a rectangle wrong in both gets the size text. Both ends are
// included: a width of 65535 passes and 65536 does not, x = -32768 passes and -32769 does not.
std::optional<std::string_view> rect_refusal(const SurfaceRect& rect) {
  constexpr std::int32_t kLargestSide = 65535;
  constexpr std::int32_t kLowestCorner = -32768;
  constexpr std::int32_t kHighestCorner = 32767;
  const auto side_fits = [](std::int32_t side) { return side >= 1 && side <= kLargestSide; };
  const auto corner_fits = [](std::int32_t at) { return at >= kLowestCorner && at <= kHighestCorner; };
  if (!side_fits(rect.width) || !side_fits(rect.height)) return kInvalidSizeText;
  if (!corner_fits(rect.x) || !corner_fits(rect.y)) return kInvalidPlaceText;
  return std::nullopt;
}

// A failed second connection leaves events_ null and the object usable: the methods that need
// events return early or stop caching, and held_keys falls back to the keymap.
SurfaceWindow::SurfaceWindow(Display* display, EmbeddedTargetSlot& target, const base::Clock& clock,
                             HeldKeysFrom held_keys)
    : display_(display), target_(target), clock_(clock) {
  events_ = XOpenDisplay(DisplayString(display_));
  if (events_ == nullptr) {
    logging::warn(kTarget, "yüzeyin tuşları izlenemiyor: X bağlantısı açılamadı");
    return;
  }
  active_window_atom_ = XInternAtom(events_, "_NET_ACTIVE_WINDOW", False);
  // Window managers announce the window in front through a root property. This brings changes of
  // all root properties, so take_events compares the atom.
  XSelectInput(events_, DefaultRootWindow(events_), PropertyChangeMask);
  if (held_keys != HeldKeysFrom::RawEvents) return;
  if (auto raw = RawKeys::select(events_)) {
    raw_keys_ = std::make_unique<RawKeys>(*raw);
  } else {
    logging::debug(kTarget, "XInput 2.1 yok: basılı tuşlar her yoklamada sunucuya sorulacak");
  }
}

// The children and the cursor go while display_ is still usable. That connection belongs to the
// caller and stays open, so the flush is what sends these last requests; only events_ is closed
// here.
SurfaceWindow::~SurfaceWindow() {
  destroy_pending();
  if (child_) XDestroyWindow(display_, *child_);
  if (blank_cursor_ != 0) XFreeCursor(display_, blank_cursor_);
  XFlush(display_);
  if (events_ != nullptr) XCloseDisplay(events_);
}

// Leaves the new child unmapped and child_ untouched: the caller stores the id and maps it. By
// then watch has run, which is what lets the first Enter be seen.
base::Expected<unsigned long, std::string> SurfaceWindow::create_child(unsigned long parent, const SurfaceRect& rect) {
  const int screen = DefaultScreen(display_);
  const ::Window child = XCreateSimpleWindow(display_, parent, rect.x, rect.y, at_least_one(rect.width),
                                             at_least_one(rect.height), 0, 0, BlackPixel(display_, screen));
  if (child == 0) return base::unexpected(std::string("gömülü yüzey açılamadı (XCreateSimpleWindow)"));
  XClassHint hint{};
  hint.res_name = const_cast<char*>(kSurfaceClass);
  hint.res_class = const_cast<char*>(kSurfaceClass);
  XSetClassHint(display_, child, &hint);
  // Keys pressed over the stream belong to the stream alone, never to the page below.
  XSetWindowAttributes attributes{};
  attributes.do_not_propagate_mask = KeyPressMask | KeyReleaseMask;
  XChangeWindowAttributes(display_, child, CWDontPropagate, &attributes);
  // Made once and shared by each later child; the destructor frees it.
  if (blank_cursor_ == 0) blank_cursor_ = make_blank_cursor(display_);
  XDefineCursor(display_, child, blank_cursor_);
  watch(child);
  char id[24];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(child));
  logging::debug(kTarget, "gömülü yüzey açıldı (xid " + std::string(id) + ")");
  return static_cast<unsigned long>(child);
}

void SurfaceWindow::watch(unsigned long child) {
  if (events_ == nullptr) return;
  // The other connection may only name the child once the server has made it, and the child is
  // mapped only once the server watches it: a pointer already moving in would otherwise bring
  // no Enter, and the surface would not take the keys until it left and came back.
  XSync(display_, False);
  XSelectInput(events_, child, kWatchedEvents);
  // The selection must have reached the server before the caller maps the child on display_, since
  // requests on two connections have no order of their own.
  XSync(events_, False);
}

void SurfaceWindow::watch_parent() {
  if (events_ == nullptr || parent_ == watched_parent_) return;
  // The kept refusal was judged against the former parent and says nothing about the new one.
  refocus_refused_at_us_.reset();
  XErrorTrap trap(events_);
  XSelectInput(events_, parent_, FocusChangeMask);
  watched_parent_ = parent_;
}

// Reads child_, visible_ and rect_, so callers update those first.
void SurfaceWindow::publish_target() {
  if (child_ && visible_) {
    target_.set(EmbeddedTarget{*child_, at_least_one(rect_.width), at_least_one(rect_.height)});
  } else {
    target_.set(std::nullopt);
  }
}

// The rectangle is checked before any state changes. From then on the order matters: the child
// exists before it is moved, parent_ is set before watch_parent reads it, and the remembered
// rectangle and visibility are stored before publish_target uses them.
base::Expected<void, std::string> SurfaceWindow::place(unsigned long parent, const SurfaceRect& rect, bool visible) {
  if (const auto refusal = rect_refusal(rect)) return base::unexpected(std::string(*refusal));
  if (visible) target_.set_covered(false);
  if (!child_) {
    auto made = create_child(parent, rect);
    if (!made) {
      logging::warn(kTarget, "yüzey yerleştirilemedi: " + made.error());
      return base::unexpected(made.error());
    }
    child_ = *made;
    focus_answer_.reset();
    refocus_refused_at_us_.reset();
  }
  parent_ = parent;
  watch_parent();
  XMoveResizeWindow(display_, *child_, rect.x, rect.y, at_least_one(rect.width), at_least_one(rect.height));
  XRaiseWindow(display_, *child_);
  if (visible) {
    XMapWindow(display_, *child_);
  } else {
    XUnmapWindow(display_, *child_);
  }
  // Done by the server before the placement is answered: whoever asked may look at once, on a
  // connection of its own.
  XSync(display_, False);
  rect_ = rect;
  placed_ = true;
  visible_ = visible;
  publish_target();
  logging::info(kTarget, std::string("yüzey yerleştirildi (") + (visible ? "görünür" : "gizli") +
                             "): " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + " @ " +
                             std::to_string(rect.x) + "," + std::to_string(rect.y));
  return {};
}

// The target is cleared before the child disappears. The focus is handed back before the unmap,
// because unmapping a focused window makes the server move the focus to its parent, not to the
// window that had it before.
void SurfaceWindow::hide_now() {
  target_.set(std::nullopt);
  if (placed_) visible_ = false;
  if (child_) {
    give_back_focus();
    XUnmapWindow(display_, *child_);
    XFlush(display_);
  }
}

void SurfaceWindow::refresh() {
  if (!placed_ || !child_ || parent_ == 0) return;
  // At most one old child waits at a time: a second refresh before the next tick destroys the
  // first leftover here instead of losing its id.
  destroy_pending();
  give_back_focus();
  XUnmapWindow(display_, *child_);
  pending_destroy_ = child_;
  // If create_child fails, child_ stays empty. A later place then makes a new child, while another
  // refresh does nothing.
  child_.reset();
  focus_answer_.reset();
  auto made = create_child(parent_, rect_);
  if (!made) {
    logging::warn(kTarget, "gömülü yüzey tazelenemedi: " + made.error());
    target_.set(std::nullopt);
    return;
  }
  child_ = *made;
  focus_answer_.reset();
  refocus_refused_at_us_.reset();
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
  // The id must be forgotten, as destroying the same window twice is an X error.
  pending_destroy_.reset();
}

void SurfaceWindow::take_events() {
  if (events_ == nullptr) return;
  // Set before the early return below, so a look that finds nothing also counts as this tick's
  // read.
  events_read_ = true;
  // Asking Xlib whether events are pending reads the socket twice; a look at the socket is one
  // call, and most ticks find nothing.
  if (XEventsQueued(events_, QueuedAlready) == 0 && !readable(ConnectionNumber(events_))) return;
  while (XPending(events_) > 0) {
    XEvent event;
    XNextEvent(events_, &event);
    // Goes first because a generic event has no window field, and the comparisons below would read
    // other data in its place.
    if (raw_keys_ && raw_keys_->take(event)) continue;
    if (event.type == PropertyNotify) {
      if (event.xproperty.atom == active_window_atom_) refocus_refused_at_us_.reset();
      continue;
    }
    if (event.xany.window == watched_parent_ && (event.type == FocusIn || event.type == FocusOut)) {
      refocus_refused_at_us_.reset();
      continue;
    }
    if (!child_ || event.xany.window != *child_) continue;  // a replaced child's leftovers
    switch (event.type) {
      case KeyPress: ++key_downs_; break;
      case EnterNotify:
        refocus_refused_at_us_.reset();
        // Grabs and ungrabs also produce crossings, with other modes, though the pointer has not
        // moved; those must not move the focus.
        if (event.xcrossing.mode == NotifyNormal) take_focus();
        break;
      case LeaveNotify:
        refocus_refused_at_us_.reset();
        // NotifyInferior means the pointer went into a window inside the child, so it is still
        // over the surface.
        if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior) give_back_focus();
        break;
      case FocusIn:
      case FocusOut:
        // The event only voids the cached answer and does not supply a new one: the focus may have
        // moved again since it was sent.
        focus_answer_.reset();
        refocus_refused_at_us_.reset();
        break;
      default: break;
    }
  }
}

void SurfaceWindow::take_events_unless_read() {
  if (!events_read_) take_events();
}

bool SurfaceWindow::has_focus() {
  take_events();
  return holds_focus();
}

bool SurfaceWindow::holds_focus() {
  if (!child_) return false;
  // Without the event connection no focus event says when the answer goes stale.
  if (focus_answer_ && events_ != nullptr) return *focus_answer_;
  // With no focus window the comparison is false, and that answer is cached too.
  focus_answer_ = focused_window(display_) == *child_;
  return *focus_answer_;
}

bool SurfaceWindow::main_window_in_front() const {
  if (parent_ == 0) return false;
  const auto front = foreground_window(display_);
  // Both sides are raised to their top-level windows, so parent_ may be nested inside the main
  // window and still match.
  return front && toplevel_of(display_, *front) == toplevel_of(display_, parent_);
}

void SurfaceWindow::take_focus() {
  if (!child_ || !visible_ || holds_focus()) return;
  XErrorTrap trap(display_);
  // Focusing a window that is not viewable is an X error, hence the check; the trap covers a
  // change between the check and the request.
  if (!is_viewable(display_, *child_) || !main_window_in_front()) return;
  previous_focus_ = focused_window(display_);
  XSetInputFocus(display_, *child_, RevertToParent, CurrentTime);
  focus_answer_.reset();
}

// Does nothing unless the child holds the focus, so a focus the user has since moved elsewhere is
// left alone. Otherwise it goes to the remembered window if still viewable, else to parent_, else
// to PointerRoot.
void SurfaceWindow::give_back_focus() {
  if (!holds_focus()) return;
  XErrorTrap trap(display_);
  ::Window back = parent_;
  if (previous_focus_ && is_viewable(display_, *previous_focus_)) back = *previous_focus_;
  previous_focus_.reset();
  if (back == 0) back = PointerRoot;
  XSetInputFocus(display_, back, RevertToParent, CurrentTime);
  focus_answer_.reset();
}

bool SurfaceWindow::refocus() {
  take_events_unless_read();
  if (!child_) return false;
  if (holds_focus()) return true;
  if (parent_ == 0) return false;
  const std::uint64_t now_us = clock_.now_us();
  // Without the event connection no event says when the kept check goes stale.
  if (events_ != nullptr && refocus_refused_at_us_ && now_us - *refocus_refused_at_us_ < kRefocusRecheckUs) {
    // With a refusal at 1,000,000 us, a call at 1,199,999 us still answers from it, and one at
    // 1,200,000 us asks the server again.
    return false;
  }
  XErrorTrap trap(display_);
  if (!main_window_in_front() || window_under_pointer(display_) != *child_) {
    refocus_refused_at_us_ = now_us;
    return false;
  }
  refocus_refused_at_us_.reset();
  const auto focus = focused_window(display_);
  // Only the log line is spaced out; the focus is taken back each time. The class lookup sits
  // inside too, so it is made only for a line that is written.
  if (!last_refocus_log_us_ || now_us - *last_refocus_log_us_ >= kRefocusLogGapUs) {
    last_refocus_log_us_ = now_us;
    const std::string was = focus ? window_class(display_, *focus, kFocusedClassChars) : "yok";
    logging::info(kTarget, "klavye odağı yüzeye geri alındı (odak şuradaydı: " + was + ")");
  }
  previous_focus_ = focus;
  XSetInputFocus(display_, *child_, RevertToParent, CurrentTime);
  focus_answer_.reset();
  // The server takes requests in order: this answer already sees the focus set above.
  return holds_focus();
}

bool SurfaceWindow::key_poll(bool active, std::uint64_t now_us) {
  take_events_unless_read();
  // Ends the tick: the next refocus or key_poll reads the connection again unless take_events ran
  // before it.
  events_read_ = false;
  // An inactive poll forgets the keys, so it need not ask for them.
  const PressedKeys held = active ? held_keys() : PressedKeys{};
  return key_poll_.poll(active, held, key_downs_, now_us);
}

// The raw set is only as fresh as the last take_events, which this method does not call.
PressedKeys SurfaceWindow::held_keys() const {
  if (raw_keys_) return raw_keys_->pressed();
  char keymap[32] = {};
  XQueryKeymap(display_, keymap);
  return pressed_keys_from_keymap(keymap);
}

std::string SurfaceWindow::describe_foreground_window() const {
  XErrorTrap trap(display_);
  return describe_window_with_process(display_, foreground_window(display_));
}

std::string SurfaceWindow::describe_focused_window() const {
  const auto focus = focused_window(display_);
  if (!focus) return "yok";
  // Compared before the class is asked for, so the child gets its own word and not its class name.
  if (child_ && *focus == *child_) return "yüzey";
  XErrorTrap trap(display_);
  return window_class(display_, *focus, kFocusedClassChars);
}

}  // namespace orvane::stream::surface
