/*
 * Checks which key events reach the host, which become shortcut words for the page and which are
 * only logged. A fixture feeds key-downs and key-ups through the mapper into a recording sink. It
 * keeps two views of the modifiers, the state SDL reports and the physical keyboard, which agree
 * until a test sets the keyboard itself. The expectations then compare the sink's texts, the
 * shortcut words and the captured log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/input/key_steps.h"
#include "stream/input/keyboard.h"
#include "stream/input/tests/key_text.h"
#include "stream/input/tests/recording_sink.h"

namespace orvane::stream::input {
namespace {

using logging::Level;
using testing::key;
using testing::RecordingSink;

using Sent = std::vector<std::string>;

// Scancodes, not the virtual-key codes that the sink's texts show: F is 9 here and 0x46 at the
// host.
constexpr std::uint16_t kF = 9, kH = 11, kQ = 20, kDigit2 = 31, kDigit3 = 32, kF4 = 61, kDelete = 76;
constexpr std::uint16_t kKeypadEquals = 103, kLeftCtrl = 224, kLeftShift = 225, kLeftAlt = 226, kRightAlt = 230;
constexpr std::uint16_t kLeftGui = 227, kRightGui = 231;

// The keyboard as it would be with exactly the keys of SDL's modifier state held.
PhysicalModifiers keyboard_holding(std::uint16_t m) {
  PhysicalModifiers p;
  p.left_shift = m & kModLeftShift;
  p.right_shift = m & kModRightShift;
  p.left_ctrl = m & kModLeftCtrl;
  p.right_ctrl = m & kModRightCtrl;
  p.left_alt = m & kModLeftAlt;
  p.right_alt = m & kModRightAlt;
  p.left_win = m & kModLeftGui;
  p.right_win = m & kModRightGui;
  return p;
}

// Covers both ends of the table and the irregular places inside it. The digit 0 comes after 9 as a
// scancode but has the lowest digit code, 0x30. Two scancodes may share a code, as 101 and 118 do
// with 0x5D. An unmapped scancode answers with code 0.
TEST(ScancodeToVk, EdgesOfTheTable) {
  struct Case {
    std::uint32_t scancode;
    bool mapped;
    std::uint16_t vk;
  };
  const Case cases[] = {
      {3, false, 0},      // below the table
      {4, true, 0x41},    // A
      {29, true, 0x5A},   // Z
      {39, true, 0x30},   // 0 after 1..9
      {100, true, 0xE2},  // non-US backslash
      {101, true, 0x5D},  // Application
      {103, false, 0},    // keypad equals
      {118, true, 0x5D},  // Menu
      {158, true, 0x0D},  // Return 2
      {231, true, 0x5C},  // Right Win
      {232, false, 0},    // above the table
  };
  for (const Case& c : cases) {
    const VirtualKey vk = scancode_to_vk(c.scancode);
    EXPECT_EQ(vk.mapped, c.mapped) << c.scancode;
    EXPECT_EQ(vk.code, c.vk) << c.scancode;
  }
}

// The low four bits are named and the rest ignored: 0x6 is 0x2 and 0x4, so Ctrl+Alt, while 0xF0
// has none of the four and reads the same as 0.
TEST(ModifierNames, SetBitsInTheirFixedOrder) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x0, "yok"}, {0x1, "Shift"}, {0x6, "Ctrl+Alt"}, {0x9, "Shift+Win"}, {0xF, "Shift+Ctrl+Alt+Win"}, {0xF0, "yok"}};
  for (const auto& [byte, names] : cases) EXPECT_EQ(modifier_names(byte), names) << int(byte);
}

// A mapper on a recording sink, whose physical keyboard the test sets, and what reached the page.
class KeyboardFixture : public ::testing::Test {
 protected:
  KeyboardFixture() : log_(orvane::testing::LogCapture::install()) {
    log_.clear();
    // Both callbacks go through the fixture's members when they are called, so a test can change
    // the keyboard between two keys.
    mapper_.emit_hotkey = [this](std::string_view word) { hotkeys_.emplace_back(word); };
    mapper_.physical_modifiers = [this] { return keyboard_; };
  }

  // A key-down and then its key-up, with SDL's modifier state m and the keyboard agreeing with it
  // unless the test set the keyboard itself.
  void down(std::uint16_t s, std::uint16_t m, bool repeat = false) {
    if (!keyboard_set_) keyboard_ = keyboard_holding(m);
    // Only success or failure is kept, one entry per key event, for the test of a refused send.
    results_.push_back(send_key(mapper_, sink_, KeyPress{s, m, kKeyDown, repeat}, lease_count_).has_value());
  }
  void up(std::uint16_t s, std::uint16_t m) {
    if (!keyboard_set_) keyboard_ = keyboard_holding(m);
    results_.push_back(send_key(mapper_, sink_, KeyPress{s, m, kKeyUp, false}, lease_count_).has_value());
  }
  void tap(std::uint16_t s, std::uint16_t m) {
    down(s, m);
    up(s, m);
  }
  // Holds for the rest of the test: later key helpers no longer derive the keyboard from the
  // modifier state they are given.
  void set_keyboard(PhysicalModifiers p) {
    keyboard_ = p;
    keyboard_set_ = true;
  }
  int lines(Level level, const std::string& message) const {
    int n = 0;
    // Each comparison adds 0 or 1, and the message has to match in full, so a line with another
    // number in it is not counted.
    for (const auto& e : log_.events()) n += e.level == level && e.target == "stream.input" && e.message == message;
    return n;
  }

  orvane::testing::LogCapture& log_;
  InputMapper mapper_;
  RecordingSink sink_;
  std::vector<std::string> hotkeys_;
  std::vector<bool> results_;
  PhysicalModifiers keyboard_;
  bool keyboard_set_ = false;
  std::uint8_t lease_count_ = 0;
};

constexpr std::uint8_t kHostNone = 0;

// One shortcut question each: a key pressed and released with Left Alt (or another modifier)
// already held at the host; what the host and the page see of it.
TEST_F(KeyboardFixture, ShortcutsAndTheKeysThatAreNone) {
  struct Case {
    const char* name;
    bool fullscreen;
    InputScope scope;
    std::uint8_t lease_count;
    bool hint_dismissable;
    std::uint16_t held;  // the modifier key pressed first (its key-down reached the host)
    std::uint16_t mods;  // SDL's modifier state while the key is pressed
    std::uint16_t key;
    const char* hotkey;  // "" for none
    Sent after;          // what the host receives after the modifier's own key-down
  };
  // Virtual-key codes as the host receives them; the keys pressed in the cases are scancodes.
  const std::int16_t F = 0x46, Q = 0x51, D3 = 0x33, D2 = 0x32, F4 = 0x73, H = 0x48;
  const std::int16_t LAlt = 0xA4;
  // After a shortcut the host gets a key-up for Left Alt, because its key-down is already there
  // and Alt would otherwise stay held. In the gamepad scope that key-down was never sent, so there
  // is nothing to let go. Dismissing the hint sends no key-up for Alt. A digit switches only from
  // two machines on and only up to their number: with 2, Alt+2 switches and Alt+3 goes to the
  // host.
  const Case cases[] = {
      {"embedded LAlt+F enters",
       false,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kF,
       "enter-fullscreen",
       {key(LAlt, kKeyUp, kHostNone)}},
      {"Ctrl+LAlt+F is no shortcut",
       false,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt | kModLeftCtrl,
       kF,
       "",
       {key(F, kKeyDown, kHostCtrl | kHostAlt), key(F, kKeyUp, kHostCtrl | kHostAlt)}},
      {"RAlt+F is no shortcut",
       false,
       InputScope::Full,
       0,
       false,
       kRightAlt,
       kModRightAlt,
       kF,
       "",
       {key(F, kKeyDown, kHostAlt), key(F, kKeyUp, kHostAlt)}},
      {"embedded LAlt+Q reaches the host",
       false,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kQ,
       "",
       {key(Q, kKeyDown, kHostAlt), key(Q, kKeyUp, kHostAlt)}},
      {"full screen LAlt+Q leaves",
       true,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kQ,
       "exit-fullscreen",
       {key(LAlt, kKeyUp, kHostNone)}},
      {"full screen LAlt+F leaves",
       true,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kF,
       "exit-fullscreen",
       {key(LAlt, kKeyUp, kHostNone)}},
      {"two machines, LAlt+2 switches",
       false,
       InputScope::Full,
       2,
       false,
       kLeftAlt,
       kModLeftAlt,
       kDigit2,
       "switch-lease-2",
       {key(LAlt, kKeyUp, kHostNone)}},
      {"two machines, LAlt+3 reaches the host",
       false,
       InputScope::Full,
       2,
       false,
       kLeftAlt,
       kModLeftAlt,
       kDigit3,
       "",
       {key(D3, kKeyDown, kHostAlt), key(D3, kKeyUp, kHostAlt)}},
      {"one machine, no digit switches",
       false,
       InputScope::Full,
       1,
       false,
       kLeftAlt,
       kModLeftAlt,
       kDigit2,
       "",
       {key(D2, kKeyDown, kHostAlt), key(D2, kKeyUp, kHostAlt)}},
      {"embedded Alt+F4 is kept", false, InputScope::Full, 0, false, kRightAlt, kModRightAlt, kF4, "", {}},
      {"full screen Alt+F4 reaches the host",
       true,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kF4,
       "",
       {key(F4, kKeyDown, kHostAlt), key(F4, kKeyUp, kHostAlt)}},
      {"Ctrl+Alt+Del is kept",
       false,
       InputScope::Full,
       0,
       false,
       kLeftCtrl,
       kModLeftCtrl | kModRightAlt,
       kDelete,
       "",
       {}},
      {"dismissable hint, LAlt+H dismisses",
       true,
       InputScope::Full,
       0,
       true,
       kLeftAlt,
       kModLeftAlt,
       kH,
       "dismiss-fullscreen-hint",
       {}},
      {"no dismissable hint, LAlt+H reaches the host",
       true,
       InputScope::Full,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kH,
       "",
       {key(H, kKeyDown, kHostAlt), key(H, kKeyUp, kHostAlt)}},
      {"gamepad scope, LAlt+F still enters",
       false,
       InputScope::Gamepad,
       0,
       false,
       kLeftAlt,
       kModLeftAlt,
       kF,
       "enter-fullscreen",
       {}},
      {"gamepad scope, other keys stay", false, InputScope::Gamepad, 0, false, kLeftAlt, kModLeftAlt, kQ, "", {}},
  };
  for (const Case& c : cases) {
    // A new mapper per case, so no held key or request carries over. The assignment drops the
    // callbacks too, which is why they are set again.
    mapper_ = InputMapper{};
    mapper_.emit_hotkey = [this](std::string_view word) { hotkeys_.emplace_back(word); };
    mapper_.physical_modifiers = [this] { return keyboard_; };
    mapper_.fullscreen = c.fullscreen;
    mapper_.scope = c.scope;
    mapper_.hint_dismissable = c.hint_dismissable;
    lease_count_ = c.lease_count;
    hotkeys_.clear();

    down(c.held, c.mods);
    // Forgets the modifier's own key-down, which reaches the host in some scopes and not in
    // others, so the expected texts start with the key under test.
    sink_.sent.clear();
    tap(c.key, c.mods);

    EXPECT_EQ(sink_.sent, c.after) << c.name;
    const std::vector<std::string> expected_hotkeys =
        *c.hotkey ? std::vector<std::string>{c.hotkey} : std::vector<std::string>{};
    EXPECT_EQ(hotkeys_, expected_hotkeys) << c.name;
    // Compared in every case, so a shortcut that sets the wrong request, or a plain key that sets
    // one, fails as well.
    EXPECT_EQ(mapper_.exit_requested, std::string(c.hotkey) == "exit-fullscreen") << c.name;
    EXPECT_EQ(mapper_.hint_dismissed, std::string(c.hotkey) == "dismiss-fullscreen-hint") << c.name;
  }
}

// With three machines the digit 3 is still in range. Its repeat and its key-up are swallowed: they
// neither switch again nor reach the host.
TEST_F(KeyboardFixture, AShortcutActsOnceOnItsFreshKeyDown) {
  lease_count_ = 3;
  down(kLeftAlt, kModLeftAlt);
  down(kDigit3, kModLeftAlt);
  down(kDigit3, kModLeftAlt, true);
  up(kDigit3, kModLeftAlt);
  EXPECT_EQ(hotkeys_, std::vector<std::string>{"switch-lease-3"});
  EXPECT_EQ(lines(Level::Info, "kiralama geçiş kısayolu (Alt+3)"), 1);
  // The held Alt went up once, when the switch happened.
  EXPECT_EQ(sink_.sent, (Sent{key(0xA4, kKeyDown, kHostAlt), key(0xA4, kKeyUp, kHostNone)}));
}

// Each press brings a key-down, a repeat and a key-up but logs one line, so two presses make two
// lines. Ctrl and Alt appear only in the modifier state here, without key events of their own,
// which is why the sink stays empty.
TEST_F(KeyboardFixture, CtrlAltDelLogsEachPressAndTheHostNeverSeesDelete) {
  const std::uint16_t m = kModLeftCtrl | kModLeftAlt;
  for (int press = 0; press < 2; ++press) {
    down(kDelete, m);
    down(kDelete, m, true);
    up(kDelete, m);
  }
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_EQ(lines(Level::Info, "Ctrl+Alt+Del makineye iletilmedi"), 2);
}

TEST_F(KeyboardFixture, ALostAltKeyUpIsNoShortcutAndTheKeyboardsModifiersGo) {
  // SDL still believes Left Alt is held; the keyboard released it while the page had the focus.
  set_keyboard(PhysicalModifiers{});
  tap(kF, kModLeftAlt);
  tap(kF, kModLeftAlt);
  EXPECT_TRUE(hotkeys_.empty());
  EXPECT_EQ(sink_.sent, (Sent{key(0x46, kKeyDown, kHostNone), key(0x46, kKeyUp, kHostNone),
                              key(0x46, kKeyDown, kHostNone), key(0x46, kKeyUp, kHostNone)}));
  // All four key events show the same mismatch, but it is logged once.
  EXPECT_EQ(lines(Level::Info,
                  "SDL'in değiştirici durumu klavyeyle uyuşmuyor (SDL: Alt, klavye: yok); makineye "
                  "klavyeninki gidiyor"),
            1);
}

// SDL's Alt is enough for the shortcut here although the keyboard holds only Shift; in the
// embedded case above the same disagreement prevents it. The byte for the host follows the
// keyboard in both.
TEST_F(KeyboardFixture, FullScreenTrustsSdlForTheShortcutButSendsTheKeyboardsByte) {
  mapper_.fullscreen = true;
  set_keyboard(keyboard_holding(kModLeftShift));
  tap(kF, kModLeftAlt);
  EXPECT_EQ(hotkeys_, std::vector<std::string>{"exit-fullscreen"});
  sink_.sent.clear();
  // SDL claims Shift and Win while the keyboard has only Shift, so the byte goes out without Win.
  tap(kQ, kModLeftShift | kModLeftGui);
  EXPECT_EQ(sink_.sent, (Sent{key(0x51, kKeyDown, kHostShift), key(0x51, kKeyUp, kHostShift)}));
}

// The key-down and the key-up each log a line, hence 2. The key is not recorded as held either, so
// no later release would try to send it.
TEST_F(KeyboardFixture, UnmappedKeysAreLoggedAndNotSent) {
  tap(kKeypadEquals, 0);
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_TRUE(mapper_.pressed_keys.empty());
  EXPECT_EQ(lines(Level::Debug, "eşlenmemiş tuş: 103"), 2);
}

// Four keys go down and H comes up again, which leaves Shift, 3 and Q to release. Each key-up
// carries the modifier byte 0, even though Shift is among the held keys.
TEST_F(KeyboardFixture, HeldKeysFollowDownsAndUpsAndAreReleasedWithoutModifiers) {
  down(kLeftShift, kModLeftShift);
  down(kQ, kModLeftShift);
  down(kDigit3, kModLeftShift);
  down(kH, kModLeftShift);
  up(kH, kModLeftShift);
  sink_.attempted.clear();
  sink_.refused_kinds.insert("key");  // errors of a release are neither counted nor stop it
  release_pressed_keys(mapper_, sink_);
  std::vector<std::string> released = sink_.attempted;
  // Sorting keeps the test independent of the release order. The texts have decimal codes, so 0xA0
  // comes first as 160, before 51 and 81.
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (Sent{key(0xA0, kKeyUp, 0), key(0x33, kKeyUp, 0), key(0x51, kKeyUp, 0)}));  // sorted as text
  EXPECT_TRUE(mapper_.pressed_keys.empty());
  EXPECT_EQ(mapper_.send_errors, 0u);
  EXPECT_EQ(lines(Level::Debug, "3 basılı tuş bırakılıyor"), 1);

  // With nothing held, a second release sends nothing and logs nothing, so the count of the line
  // stays at 1.
  sink_.attempted.clear();
  release_pressed_keys(mapper_, sink_);
  EXPECT_TRUE(sink_.attempted.empty());
  EXPECT_EQ(lines(Level::Debug, "3 basılı tuş bırakılıyor"), 1);
}

TEST_F(KeyboardFixture, AKeyUpWhoseKeyDownTheHostNeverSawIsNotSent) {
  // Left Alt + F, with Alt let go before the key-up of F is looked at.
  down(kLeftAlt, kModLeftAlt);
  down(kF, kModLeftAlt);
  // Both key-ups are dropped. The shortcut already let Alt go at the host, and the key-down of F
  // never got there. By now no modifier is held, so the key-up of F no longer looks like part of a
  // shortcut.
  up(kLeftAlt, 0);
  up(kF, 0);
  EXPECT_EQ(hotkeys_, std::vector<std::string>{"enter-fullscreen"});
  EXPECT_EQ(sink_.sent, (Sent{key(0xA4, kKeyDown, kHostAlt), key(0xA4, kKeyUp, kHostNone)}));
}

// The refusal comes back to the caller as the result of the key, not as a success.
TEST_F(KeyboardFixture, ASendErrorIsTheAnswer) {
  sink_.refused_kinds.insert("key");
  down(kQ, 0);
  EXPECT_EQ(results_, std::vector<bool>{false});
}

// While the stream is awaited there is no sink, so a key either becomes a shortcut word or has no
// effect. The cases without a word each break one condition: a digit above the number of machines,
// a repeat, a key-up, Ctrl held as well, or a window that is not full screen.
TEST_F(KeyboardFixture, WaitingShortcutsOfAHeldFullScreenWindow) {
  struct Case {
    bool fullscreen;
    std::uint8_t lease_count;
    KeyPress key;
    const char* hotkey;
    const char* line;
  };
  const Case cases[] = {
      {true,
       0,
       {kQ, kModLeftAlt, kKeyDown, false},
       "exit-fullscreen",
       "tam ekrandan çıkış kısayolu (yayın beklenirken)"},
      {true,
       0,
       {kF, kModLeftAlt, kKeyDown, false},
       "exit-fullscreen",
       "tam ekrandan çıkış kısayolu (yayın beklenirken)"},
      {true,
       2,
       {kDigit2, kModLeftAlt, kKeyDown, false},
       "switch-lease-2",
       "kiralama geçiş kısayolu (Alt+2, yayın beklenirken)"},
      {true, 2, {kDigit3, kModLeftAlt, kKeyDown, false}, "", ""},
      {true, 0, {kQ, kModLeftAlt, kKeyDown, true}, "", ""},
      {true, 0, {kQ, kModLeftAlt, kKeyUp, false}, "", ""},
      {true, 0, {kQ, kModLeftAlt | kModRightCtrl, kKeyDown, false}, "", ""},
      {false, 0, {kQ, kModLeftAlt, kKeyDown, false}, "", ""},
  };
  for (const Case& c : cases) {
    mapper_.fullscreen = c.fullscreen;
    // The mapper is shared by these cases, so a request left by an earlier one has to be cleared
    // before the next.
    mapper_.exit_requested = false;
    hotkeys_.clear();
    log_.clear();
    waiting_shortcuts(mapper_, c.key, c.lease_count);
    const std::vector<std::string> expected =
        *c.hotkey ? std::vector<std::string>{c.hotkey} : std::vector<std::string>{};
    EXPECT_EQ(hotkeys_, expected) << c.key.scancode;
    EXPECT_EQ(mapper_.exit_requested, std::string(c.hotkey) == "exit-fullscreen") << c.key.scancode;
    if (*c.line) {
      EXPECT_EQ(lines(Level::Info, c.line), 1) << c.key.scancode;
    }
  }
}

// The raw code decides which road is named: 0xE05B gives the message loop and 0x005C the keyboard
// hook. The first two calls log nothing and do not use up the single line, so the third one still
// logs; the fourth comes too late.
TEST_F(KeyboardFixture, TheWinKeyDiagnosticNamesItsRoadOncePerSurface) {
  win_key_diagnostic(mapper_, kLeftGui, 0xE05B, true);  // a repeat says nothing
  win_key_diagnostic(mapper_, kQ, 0xE05B, false);       // nor another key
  win_key_diagnostic(mapper_, kLeftGui, 0xE05B, false);
  win_key_diagnostic(mapper_, kRightGui, 0x005C, false);
  EXPECT_EQ(lines(Level::Info, "Win tuşu SDL'e mesaj döngüsünden geldi (ham kod 0xE05B)"), 1);
  EXPECT_EQ(log_.events().size(), 1u);

  // The single line is counted per mapper, so a second mapper reports its own.
  InputMapper other;
  win_key_diagnostic(other, kRightGui, 0x005C, false);
  EXPECT_EQ(lines(Level::Info, "Win tuşu SDL'e klavye kancasından geldi (ham kod 0x005C)"), 1);
}

}  // namespace
}  // namespace orvane::stream::input
