/*
 * Drives the input mapper with hand-made SDL events and checks what comes out on four sides: the
 * sends at the recording sink, the mapper's counters, the words and flags given to the page, and
 * the log lines. Events go in through handle_event, while capture and scope changes are called
 * directly, since both end a period or release what is held. The screenshot keys have their own
 * fixture, which feeds events to them without a mapper or a sink. Both fixtures clear the captured
 * log first, because the checks search or count its lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/input/capture.h"
#include "stream/input/event_steps.h"
#include "stream/input/keyboard.h"
#include "stream/input/scope_change.h"
#include "stream/input/screenshot_keys.h"
#include "stream/input/steps_under_lock.h"
#include "stream/input/tests/key_text.h"
#include "stream/input/tests/recording_sink.h"

namespace orvane::stream::input {
namespace {

using logging::Level;
using testing::key;
using testing::RecordingSink;

// SDL scancodes, which name key positions. The sink sees other numbers for the same keys: kQ, 20
// here, is expected there as 0x51.
constexpr std::uint16_t kS = 22, kQ = 20, kW = 26, kEscape = 41, kTab = 43, kPrintScreen = 70;
constexpr std::uint16_t kLeftShift = 225, kLeftAlt = 226, kLeftGui = 227;

sdl::InputEvent key_event(sdl::EventKind kind, std::uint16_t scancode, std::uint16_t mods = 0, bool repeat = false) {
  sdl::InputEvent e;
  e.kind = kind;
  e.scancode = scancode;
  e.modifiers = mods;
  e.repeat = repeat;
  return e;
}
sdl::InputEvent down(std::uint16_t s, std::uint16_t mods = 0, bool repeat = false) {
  return key_event(sdl::EventKind::KeyDown, s, mods, repeat);
}
sdl::InputEvent up(std::uint16_t s, std::uint16_t mods = 0) {
  return key_event(sdl::EventKind::KeyUp, s, mods);
}
sdl::InputEvent window(sdl::WindowChange change) {
  sdl::InputEvent e;
  e.kind = sdl::EventKind::Window;
  e.window = change;
  return e;
}

// A captured mapper of a live stream on a recording sink; what reached the page.
class PumpStepsFixture : public ::testing::Test {
 protected:
  // The log is held by reference and may carry lines from before, so it is cleared; an old line
  // would satisfy logged(). The capture flag is set directly and not through set_capture, which
  // leaves captures_ and the log empty at the start of a test.
  PumpStepsFixture() : log_(orvane::testing::LogCapture::install()) {
    log_.clear();
    mapper_.emit_hotkey = [this](std::string_view word) { hotkeys_.emplace_back(word); };
    mapper_.emit_capture = [this](bool on) { captures_.push_back(on); };
    mapper_.captured = true;
  }
  // Stands for a live stream, as the sink is always given. Tests without a stream call
  // handle_event themselves with a null sink.
  void handle(const sdl::InputEvent& e) { handle_event(mapper_, &sink_, e, 0); }
  // The level and the whole message must match, so the counts inside a logged line are checked as
  // well.
  bool logged(Level level, const std::string& message) const {
    for (const auto& e : log_.events()) {
      if (e.level == level && e.message == message) return true;
    }
    return false;
  }

  orvane::testing::LogCapture& log_;
  InputMapper mapper_;
  RecordingSink sink_;
  std::vector<std::string> hotkeys_;
  std::vector<bool> captures_;
};

// Gaining the focus sends nothing; losing it sends one release for each held key and empties the
// list. The releases carry modifiers 0 although Q and W were pressed with Shift.
TEST_F(PumpStepsFixture, HeldKeysGoUpWhenTheWindowLosesTheFocus) {
  handle(down(kLeftShift, kModLeftShift));
  handle(down(kQ, kModLeftShift));
  handle(down(kW, kModLeftShift));
  handle(window(sdl::WindowChange::FocusGained));
  EXPECT_EQ(sink_.sent.size(), 3u);
  handle(window(sdl::WindowChange::FocusLost));
  // The first three sends are the presses; what follows them came from the focus loss.
  const std::vector<std::string> released(sink_.sent.begin() + 3, sink_.sent.end());
  EXPECT_EQ(released.size(), 3u);
  // Searched one by one, since the order in which held keys are released is not part of the rule.
  for (const std::string& k : {key(0xA0, kKeyUp, 0), key(0x51, kKeyUp, 0), key(0x57, kKeyUp, 0)}) {
    EXPECT_NE(std::find(released.begin(), released.end(), k), released.end()) << k;
  }
  EXPECT_TRUE(logged(Level::Debug, "3 basılı tuş bırakılıyor"));
  EXPECT_TRUE(mapper_.pressed_keys.empty());
}

// The counters count first presses, not events. Uncaptured, Q with its repeat and release plus W
// make 2 dropped; captured, the press, repeat and release of Q are three sends but 1 in keys_sent.
TEST_F(PumpStepsFixture, KeysOfAnUncapturedSurfaceAreCountedAsDroppedAndNotSent) {
  mapper_.captured = false;
  handle(down(kQ));
  handle(down(kQ, 0, true));
  handle(up(kQ));
  handle(down(kW));
  EXPECT_TRUE(sink_.attempted.empty());
  EXPECT_EQ(mapper_.keys_dropped, 2u);
  EXPECT_EQ(mapper_.keys_sent, 0u);

  mapper_.captured = true;
  handle(down(kQ));
  handle(down(kQ, 0, true));
  handle(up(kQ));
  EXPECT_EQ(mapper_.keys_sent, 1u);
  EXPECT_EQ(sink_.sent,
            (std::vector<std::string>{key(0x51, kKeyDown, 0), key(0x51, kKeyDown, 0), key(0x51, kKeyUp, 0)}));
}

// Unlike keys_sent, the error counter counts every failed event, so a refused press and its
// refused release make 2. The second attempt shows that a failure does not stop the events after
// it.
TEST_F(PumpStepsFixture, AFailedSendIsCountedAndLoggedAndTheBatchGoesOn) {
  sink_.refused_kinds.insert("key");
  handle(down(kQ));
  handle(up(kQ));
  EXPECT_EQ(mapper_.send_errors, 2u);
  EXPECT_TRUE(logged(Level::Debug, "giriş olayı gönderilemedi: the host doesn't support this feature"));
  EXPECT_EQ(sink_.attempted.size(), 2u);
}

// With a null sink, a plain key and a focus loss pass without effect. Alt+Q still works in full
// screen: it gives the page its word and sets exit_requested, and it is not counted as a sent key.
TEST_F(PumpStepsFixture, WithoutAStreamOnlyTheWaitingShortcutsWork) {
  mapper_.fullscreen = true;
  handle_event(mapper_, nullptr, down(kQ), 0);
  handle_event(mapper_, nullptr, window(sdl::WindowChange::FocusLost), 0);
  EXPECT_TRUE(hotkeys_.empty());
  handle_event(mapper_, nullptr, down(kQ, kModLeftAlt), 0);
  EXPECT_EQ(hotkeys_, std::vector<std::string>{"exit-fullscreen"});
  EXPECT_TRUE(mapper_.exit_requested);
  EXPECT_EQ(mapper_.keys_sent, 0u);
}

// A capture change logs the period that just ended, resets its counters and remembers the window's
// key count passed in. The window's share is the difference between two such counts, here 11 - 10
// = 1.
TEST_F(PumpStepsFixture, CaptureChangesLogThePeriodAndTellThePage) {
  mapper_.captured = false;
  mapper_.surface_keys_seen = 10;
  handle(down(kQ));  // dropped: not captured yet
  set_capture(mapper_, true, 11);
  // The repeated call must return early; captures_ below would otherwise hold a second true.
  set_capture(mapper_, true, 11);  // unchanged: nothing
  EXPECT_TRUE(logged(Level::Info,
                     "yakalama: true (önceki dönemde giden tuş 0, düşen 1; pencereye gelen 1, gönderim "
                     "hatası 0)"));

  // Set by hand to show that the capture change clears it, so that the next period can log a
  // mismatch again.
  mapper_.modifier_mismatch_logged = true;
  handle(down(kQ));
  handle(up(kQ));
  sink_.refused_kinds.insert("key");
  // A refused press counts as sent and as an error: the line below expects 2 sent, for Q and W,
  // and 1 error.
  handle(down(kW));
  // Unsigned subtraction keeps the difference right across the wrap: 3 - 11 in 32 bits is
  // 4294967288, the number of keys from 11 past the top up to 3.
  set_capture(mapper_, false, 3);  // the window's count wrapped past 2^32
  EXPECT_TRUE(logged(Level::Info, "yakalama: false (önceki dönemde giden tuş 2, düşen 0; pencereye gelen " +
                                      std::to_string(std::uint32_t(3) - 11) + ", gönderim hatası 1)"));
  EXPECT_EQ(captures_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(mapper_.modifier_mismatch_logged);
  // The counters are unsigned, so the sum shows at once that all three were reset.
  EXPECT_EQ(mapper_.keys_sent + mapper_.keys_dropped + mapper_.send_errors, 0u);

  mapper_.fullscreen = true;
  // In full screen the line leaves out the window's key count, although a new total is passed in.
  set_capture(mapper_, true, 99);
  EXPECT_TRUE(logged(Level::Info, "yakalama: true (önceki dönemde giden tuş 0, düşen 0, gönderim hatası 0)"));
}

// With a sink, leaving Full sends the releases before the mapper forgets the keys and buttons.
// Without one it can only forget them, as there is no host to tell.
TEST_F(PumpStepsFixture, LeavingFullReleasesHeldKeysAtTheHostOrForgetsThem) {
  handle(down(kQ));
  // Put in directly, so there is no button press among the sends; only its release is expected.
  mapper_.pressed_buttons = {1};
  const std::size_t sent_before_view = sink_.sent.size();
  apply_scope(mapper_, InputScope::View, &sink_);
  // The held key goes up first, then the held button; View has no controllers to put at rest here.
  EXPECT_EQ(std::vector<std::string>(sink_.sent.begin() + std::ptrdiff_t(sent_before_view), sink_.sent.end()),
            (std::vector<std::string>{key(0x51, kKeyUp, 0), "mouse_button 8 1"}));
  EXPECT_TRUE(mapper_.pressed_keys.empty());
  EXPECT_TRUE(mapper_.pressed_buttons.empty());
  EXPECT_EQ(mapper_.scope, InputScope::View);
  EXPECT_TRUE(logged(Level::Info, "giriş yetkisi: full → view"));

  // In the scope View a key is kept from the host.
  const std::size_t before = sink_.sent.size();
  // Neither the press nor the release may go out, so the number of sends stays where it was.
  handle(down(kW));
  handle(up(kW));
  EXPECT_EQ(sink_.sent.size(), before);

  // Back to Full through Gamepad; then a stream-less change forgets what is held.
  apply_scope(mapper_, InputScope::Gamepad, &sink_);
  apply_scope(mapper_, InputScope::Full, &sink_);
  EXPECT_TRUE(logged(Level::Info, "giriş yetkisi: gamepad → full"));
  handle(down(kW));
  const std::size_t held = sink_.sent.size();
  // W is held at this point. The null sink means no release is sent, yet the key must leave the
  // list, or it would count as held in a later stream.
  apply_scope(mapper_, InputScope::Gamepad, nullptr);
  EXPECT_EQ(sink_.sent.size(), held);
  EXPECT_TRUE(mapper_.pressed_keys.empty());
}

// Leaving and coming back to View with a live stream: the controllers are put at rest (mask 0),
// then announced again with the state they have now, in whichever scope they come back to.
TEST(ScopeChange, ControllersRestInViewAndComeBackWithTheirState) {
  // Both ways back are tried, because Gamepad and Full each allow controllers.
  for (const InputScope back : {InputScope::Gamepad, InputScope::Full}) {
    SCOPED_TRACE(std::string(to_string(back)));
    InputMapper mapper;
    mapper.scope = InputScope::Full;
    // The sends name the controller by its place in this list, 0, and not by the id 7.
    mapper.gamepads = {GamepadSlot{.id = 7, .buttons = 0x10, .left_x = 9000}};
    RecordingSink sink;
    apply_scope(mapper, InputScope::View, &sink);
    EXPECT_EQ(sink.sent, std::vector<std::string>{"gamepad_state 0 mask=0x0 buttons=0x0 0 0 0 0 0 0"});
    sink.sent.clear();
    apply_scope(mapper, back, &sink);
    // The arrival has to come before the state, as the controller was taken out of the mask on
    // entering View. Buttons 0x10 and left_x 9000 were kept in the slot meanwhile and go out
    // without any new controller event.
    EXPECT_EQ(sink.sent, (std::vector<std::string>{"gamepad_arrival 0 mask=0x1 buttons=0x3FF7FF 0 3",
                                                   "gamepad_state 0 mask=0x1 buttons=0x10 0 0 9000 0 0 0"}));
    EXPECT_EQ(mapper.scope, back);
  }
}

// Case and spaces count: "Full" and " full" both fall to View, so a misspelt word never widens the
// permission.
TEST(InputScopeText, OnlyTheExactWordsGiveMoreThanView) {
  const std::pair<const char*, InputScope> cases[] = {{"full", InputScope::Full},  {"gamepad", InputScope::Gamepad},
                                                      {"Full", InputScope::View},  {"view", InputScope::View},
                                                      {" full", InputScope::View}, {"", InputScope::View}};
  for (const auto& [text, scope] : cases) EXPECT_EQ(input_scope_from_text(text), scope) << text;
}

// The screenshot keys of a captured full-screen window.
class ScreenshotKeysFixture : public ::testing::Test {
 protected:
  ScreenshotKeysFixture() : log_(orvane::testing::LogCapture::install()) {
    log_.clear();
    keys_.start_period();
  }
  // Which events of the sequence were kept from the host, and how many screenshots were asked for.
  std::string run(const std::vector<sdl::InputEvent>& events) {
    // One letter per event: T when the key was kept from the host, a dot when it passed.
    std::string taken;
    for (const auto& e : events) {
      taken += keys_.take(e) ? 'T' : '.';
      // Asked after each event, so one request must answer true only once; otherwise the release
      // of Print Screen would count a second screenshot.
      if (keys_.screenshot_wanted()) ++screenshots_;
    }
    return taken;
  }
  int lines_starting(const std::string& prefix) const {
    int n = 0;
    // The search is tied to position 0, which makes it a test for the prefix; each match adds 1.
    for (const auto& e : log_.events()) n += e.message.rfind(prefix, 0) == 0;
    return n;
  }

  orvane::testing::LogCapture& log_;
  ScreenshotKeys keys_;
  int screenshots_ = 0;
};

// Print Screen is taken whole. In Super+Shift+S only the S is taken, as the modifiers have passed
// before the combination is known. Its release is taken too, even after Super and Shift are up, so
// the host gets no release for a press it never saw.
TEST_F(ScreenshotKeysFixture, WhichKeysAreTakenForAScreenshot) {
  struct Case {
    const char* name;
    std::vector<sdl::InputEvent> events;
    const char* taken;
    int screenshots;
  };
  const Case cases[] = {
      {"Print Screen", {down(kPrintScreen), up(kPrintScreen)}, "TT", 1},
      {"Super+Shift+S",
       {down(kLeftGui), down(kLeftShift), down(kS), up(kS), up(kLeftShift), up(kLeftGui)},
       "..TT..",
       1},
      {"S released after Super and Shift",
       {down(kLeftGui), down(kLeftShift), down(kS), up(kLeftShift), up(kLeftGui), up(kS)},
       "..T..T",
       1},
      {"Shift+S", {down(kLeftShift), down(kS), up(kS), up(kLeftShift)}, "....", 0},
      {"S alone", {down(kS), up(kS)}, "..", 0},
      {"Super+Shift let go before S",
       {down(kLeftGui), down(kLeftShift), up(kLeftShift), up(kLeftGui), down(kS), up(kS)},
       "......",
       0},
      {"a held Print Screen asks once", {down(kPrintScreen), down(kPrintScreen, 0, true), up(kPrintScreen)}, "TTT", 1},
  };
  for (const Case& c : cases) {
    // A new period also drops what the last case left behind, so the cases do not lean on each
    // other.
    keys_.start_period();
    screenshots_ = 0;
    EXPECT_EQ(run(c.events), c.taken) << c.name;
    EXPECT_EQ(screenshots_, c.screenshots) << c.name;
  }
  // The log runs through all cases: the plain and the held Print Screen give one line each, as do
  // the two orders of releasing Super+Shift+S.
  EXPECT_EQ(lines_starting("ekran görüntüsü tuşu: PrtSc"), 2);
  EXPECT_EQ(lines_starting("ekran görüntüsü tuşu: Win+Shift+S"), 2);
}

// Fifteen presses and releases of Tab are 30 events, but a period logs 24 at most: 12 presses and
// 12 releases.
TEST_F(ScreenshotKeysFixture, TheKeyDiagnosticHasABudgetPerCapturePeriod) {
  for (int i = 0; i < 15; ++i) run({down(kTab), up(kTab)});
  EXPECT_EQ(lines_starting("kanca zinciri: "), 24);
  EXPECT_EQ(lines_starting("kanca zinciri: Tab basıldı → geçti"), 12);
  // The budget is shared by all keys, so Esc and Alt are not logged either once Tab has used it
  // up.
  run({down(kEscape), down(kLeftAlt)});
  EXPECT_EQ(lines_starting("kanca zinciri: "), 24);

  keys_.start_period();
  // The new period brings a new budget, but only Esc and Alt add lines, 24 + 2 = 26; Q is not
  // among the keys the diagnostic reports.
  run({down(kEscape), up(kLeftAlt), down(kQ)});
  EXPECT_EQ(lines_starting("kanca zinciri: Esc basıldı"), 1);
  EXPECT_EQ(lines_starting("kanca zinciri: Alt bırakıldı"), 1);
  EXPECT_EQ(lines_starting("kanca zinciri: "), 26);
}

}  // namespace
}  // namespace orvane::stream::input
