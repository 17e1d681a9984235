#pragma once
// The embedded surface's X11 child window over the main window's web view, exactly over the
// rectangle the page reserves for the stream. Main thread only.
//
// Each tear-down of the SDL window that wrapped a child gives a fresh child at the same place, so
// SDL never wraps a window it has seen before; the old child is destroyed one tick later, after
// SDL has let go of it.
//
// The child takes the keyboard focus while the pointer is over it and the main window is in
// front, gives it back when the pointer leaves, and keeps the keys pressed over it from the page:
// a key event selected on the child does not travel up to the main window. Its own key-downs are
// counted on a connection of its own, so the count does not depend on who reads the main
// window's events. Over the child the local cursor is hidden.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/surface/embedded_target.h"
#include "stream/surface/key_poll.h"

typedef struct _XDisplay Display;

namespace orvane::stream::surface {

class RawKeys;

// The window class other tools (and the tests) find the surface by.
inline constexpr const char* kSurfaceClass = "OrvaneStreamSurface";

// How long refocus() keeps a check that found nothing to do when no event came meanwhile.
inline constexpr std::uint64_t kRefocusRecheckUs = 200'000;

struct SurfaceRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Why the window system cannot hold this rectangle (kInvalidSizeText, kInvalidPlaceText), or none.
// X keeps a window's corner in 16 signed bits and its sides in 16 unsigned bits; a request with
// more is cut short or refused with an X error, which the toolkit answers by ending the program.
std::optional<std::string_view> rect_refusal(const SurfaceRect& rect);

// Where the key poll learns which keys are held.
enum class HeldKeysFrom {
  // XInput2's raw key events on the surface's own connection; the keymap where the server has
  // no XInput 2.1.
  RawEvents,
  // The server's keymap, asked at each poll (a round trip).
  Keymap,
};

class SurfaceWindow {
 public:
  // `display` is the main window's X connection; `target` receives the visible child; `clock`
  // spaces the refocus log lines.
  SurfaceWindow(Display* display, EmbeddedTargetSlot& target, const base::Clock& clock = base::steady_clock(),
                HeldKeysFrom held_keys = HeldKeysFrom::RawEvents);
  ~SurfaceWindow();
  SurfaceWindow(const SurfaceWindow&) = delete;
  SurfaceWindow& operator=(const SurfaceWindow&) = delete;

  // Places the child (made on first use) over `rect` of `parent`, shown or hidden; the target is
  // set only when visible. A rect that rect_refusal refuses answers its text and changes nothing.
  base::Expected<void, std::string> place(unsigned long parent, const SurfaceRect& rect, bool visible);
  // Hides the child and clears the target; the rectangle stays remembered.
  void hide_now();
  // Replaces the child by a fresh one at the same place and visibility; the old one waits in
  // pending destruction.
  void refresh();
  // Destroys a child left by refresh; the presenter calls it at the start of each tick.
  void destroy_pending();

  std::optional<unsigned long> child() const { return child_; }

  // Reads what the child received since the last call: key-downs, the pointer entering (which
  // takes the focus when the main window is in front) and leaving (which gives it back), and the
  // keyboard's raw key events. has_focus reads them first; refocus and key_poll read them only
  // when nothing was read since the last key_poll: the presenter's tick reads them at its start
  // and then asks those two, so one tick reads the connection once.
  void take_events();
  // Key-downs the child received, wrapping at 2^32.
  std::uint32_t key_down_count() const { return key_downs_; }
  // The child holds the X input focus (reads the child's events first).
  bool has_focus();
  // Gives the child the focus when it lacks it, the main window is in front and the pointer is
  // over the child (the pointer may have arrived while another window was in front). Answers
  // whether the child then holds the focus, as has_focus() would. The presenter asks at every
  // tick and each check is several round trips, so a check that found nothing to do is kept
  // until an event says the answer may have changed (the pointer crossing the child, a focus
  // change of the child or the main window, the window manager's active window), or for
  // kRefocusRecheckUs at most.
  bool refocus();
  // True when keys are being pressed while none reaches the child (`active`: the child should be
  // receiving them); reported at most every 10 s.
  bool key_poll(bool active, std::uint64_t now_us);
  // The keys held on the keyboard, wherever the focus is: as the raw key events read so far tell,
  // or else as the server's keymap answers now (a round trip).
  PressedKeys held_keys() const;
  // The window in front: "<class> (<process>[, bu uygulama])", or "yok".
  std::string describe_foreground_window() const;
  // The focus window: "yüzey" for the child, its class, or "yok".
  std::string describe_focused_window() const;

 private:
  base::Expected<unsigned long, std::string> create_child(unsigned long parent, const SurfaceRect& rect);
  void publish_target();
  void watch(unsigned long child);
  bool main_window_in_front() const;
  bool holds_focus();
  void take_events_unless_read();
  void watch_parent();
  void take_focus();
  void give_back_focus();

  Display* display_;
  EmbeddedTargetSlot& target_;
  const base::Clock& clock_;
  // A connection of our own that selects the child's key and crossing events (null when it
  // could not be opened: then nothing is counted and focus follows only refocus()).
  Display* events_ = nullptr;
  unsigned long blank_cursor_ = 0;
  std::optional<unsigned long> child_;
  std::optional<unsigned long> pending_destroy_;
  unsigned long parent_ = 0;
  SurfaceRect rect_;
  bool placed_ = false;
  bool visible_ = false;
  std::optional<unsigned long> previous_focus_;
  // The server's last answer to whether the child holds the focus. Each question is a round trip
  // and the presenter asks at every tick; the answer is kept until a focus event of the child, a
  // focus change of ours or another child says it may be stale.
  std::optional<bool> focus_answer_;
  // When refocus() last found the main window behind or the pointer off the child, until an
  // event may have changed either.
  std::optional<std::uint64_t> refocus_refused_at_us_;
  // The main window whose focus changes `events_` selects, and the window manager's atom of the
  // active window, whose changes it selects on the root.
  unsigned long watched_parent_ = 0;
  unsigned long active_window_atom_ = 0;
  std::uint32_t key_downs_ = 0;
  // Set while the raw key events are selected on `events_`.
  std::unique_ptr<RawKeys> raw_keys_;
  // Events were read since the last key_poll.
  bool events_read_ = false;
  KeyPoll key_poll_;
  std::optional<std::uint64_t> last_refocus_log_us_;
};

}  // namespace orvane::stream::surface
