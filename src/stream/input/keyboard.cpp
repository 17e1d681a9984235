/*
 * Decides for a key event whether it is a local shortcut or goes to the host, and sends it there
 * as a Windows virtual key. `send_key` tries the shortcuts first, then the input scope, the
 * translation table and the record of held keys, and last builds the modifier byte. `pressed_keys`
 * ties the steps together: `send_key` fills it, and the release functions empty it with key-ups so
 * that nothing stays down at the host. `release_pressed_keys` relies on a lock the caller holds,
 * while `release_pressed_keys_locked` takes it itself. `waiting_shortcuts` covers a full-screen
 * window with no live stream, and so has no sink.
 */
#include "stream/input/keyboard.h"

#include <array>
#include <cstdio>
#include <set>
#include <utility>

#include "logging/log.h"
#include "stream/input/key_steps.h"
#include "stream/input/scancodes.h"

namespace orvane::stream::input {
namespace {

constexpr std::string_view kTarget = "stream.input";

constexpr std::uint16_t kCtrlBits = kModLeftCtrl | kModRightCtrl;
constexpr std::uint16_t kAltBits = kModLeftAlt | kModRightAlt;

// The table starts at scancode 4 rather than 0, so an index is the scancode minus 4 and there are
// 231 - 4 + 1 = 228 entries.
constexpr std::uint32_t kFirstScancode = 4;
constexpr std::uint32_t kLastScancode = 231;

// Virtual keys from scancode 4 on; 0 is unmapped (no key of the table has the code 0).
constexpr std::array<std::uint16_t, kLastScancode - kFirstScancode + 1> make_table() {
  // Zero-filled, so a scancode that no line below sets stays unmapped.
  std::array<std::uint16_t, kLastScancode - kFirstScancode + 1> t{};
  // The table is built at compile time, where an index outside the array is a compile error rather
  // than a stray write.
  auto set = [&t](std::uint32_t scancode, std::uint16_t vk) { t[scancode - kFirstScancode] = vk; };
  // Scancode 4 gives 0x41 (A) and 29 gives 0x5A (Z).
  for (std::uint16_t i = 0; i < 26; ++i) set(4 + i, std::uint16_t(0x41 + i));  // A..Z
  // Scancodes put 0 after 9, while virtual keys put it before 1, so 0 is set on its own at 39.
  for (std::uint16_t i = 0; i < 9; ++i) set(30 + i, std::uint16_t(0x31 + i));  // 1..9
  set(39, 0x30);
  // Several scancodes may share a code: 40, 88 and 158 all become 0x0D. The table therefore cannot
  // be turned round, which is why held keys are remembered by scancode.
  const std::pair<std::uint32_t, std::uint16_t> named[] = {
      {40, 0x0D},  {41, 0x1B},  {42, 0x08},  {43, 0x09},  {44, 0x20},              // Return .. Space
      {45, 0xBD},  {46, 0xBB},  {47, 0xDB},  {48, 0xDD},  {49, 0xDC}, {50, 0xDC},  // minus .. hash
      {51, 0xBA},  {52, 0xDE},  {53, 0xC0},  {54, 0xBC},  {55, 0xBE}, {56, 0xBF},  // ; ' ` , . /
      {57, 0x14},                                                                  // Caps Lock
      {70, 0x2C},  {71, 0x91},  {72, 0x13},                                        // Print .. Pause
      {73, 0x2D},  {74, 0x24},  {75, 0x21},  {76, 0x2E},  {77, 0x23}, {78, 0x22},  // Insert .. PgDn
      {79, 0x27},  {80, 0x25},  {81, 0x28},  {82, 0x26},                           // arrows
      {83, 0x90},                                                                  // Num Lock
      {84, 0x6F},  {85, 0x6A},  {86, 0x6D},  {87, 0x6B},  {88, 0x0D},              // keypad / * - + Enter
      {98, 0x60},  {99, 0x6E},                                                     // keypad 0 .
      {100, 0xE2}, {101, 0x5D}, {118, 0x5D},                                       // non-US \, App, Menu
      {127, 0xAD}, {128, 0xAF}, {129, 0xAE},                                       // volume
      {158, 0x0D},                                                                 // Return 2
      {224, 0xA2}, {225, 0xA0}, {226, 0xA4}, {227, 0x5B},                          // left modifiers
      {228, 0xA3}, {229, 0xA1}, {230, 0xA5}, {231, 0x5C},                          // right modifiers
  };
  for (const auto& [scancode, vk] : named) set(scancode, vk);
  // Scancode 58 gives 0x70 and 69 gives 0x7B; F13 to F24 start afresh at 104, because the keys in
  // between belong to other groups.
  for (std::uint16_t i = 0; i < 12; ++i) set(58 + i, std::uint16_t(0x70 + i));   // F1..F12
  for (std::uint16_t i = 0; i < 9; ++i) set(89 + i, std::uint16_t(0x61 + i));    // keypad 1..9
  for (std::uint16_t i = 0; i < 12; ++i) set(104 + i, std::uint16_t(0x7C + i));  // F13..F24
  return t;
}

constexpr auto kVirtualKeys = make_table();

// Left and right fold into one bit, and bits with no host counterpart, such as the lock keys, fall
// away. Left Ctrl with Left Alt is 0x140 and gives 0x6.
std::uint8_t host_byte_of_sdl(std::uint16_t m) {
  std::uint8_t byte = 0;
  if (m & (kModLeftShift | kModRightShift)) byte |= kHostShift;
  if (m & kCtrlBits) byte |= kHostCtrl;
  if (m & kAltBits) byte |= kHostAlt;
  if (m & (kModLeftGui | kModRightGui)) byte |= kHostWin;
  return byte;
}

// Folds the same way as `host_byte_of_sdl`, so that `send_key` can compare the two bytes directly.
std::uint8_t host_byte_of_keyboard(const PhysicalModifiers& p) {
  std::uint8_t byte = 0;
  if (p.left_shift || p.right_shift) byte |= kHostShift;
  if (p.left_ctrl || p.right_ctrl) byte |= kHostCtrl;
  if (p.left_alt || p.right_alt) byte |= kHostAlt;
  if (p.left_win || p.right_win) byte |= kHostWin;
  return byte;
}

// SDL's Ctrl and Alt bits that the physical keyboard confirms.
std::uint16_t confirmed_ctrl_alt(std::uint16_t m, const PhysicalModifiers& p) {
  std::uint16_t held = 0;
  if (p.left_ctrl) held |= kModLeftCtrl;
  if (p.right_ctrl) held |= kModRightCtrl;
  if (p.left_alt) held |= kModLeftAlt;
  if (p.right_alt) held |= kModRightAlt;
  // Can take bits away but never add one, and Shift and Win are dropped altogether. If SDL says
  // 0x140 but just Left Alt is down, the result is 0x100 and an Alt shortcut still matches.
  return m & held;
}

// Left Alt held, and neither Ctrl nor Right Alt.
bool left_alt_only(std::uint16_t c) {
  // Shift and Win are outside the mask and do not spoil a match: 0x101 passes, 0x140 does not.
  return (c & (kCtrlBits | kAltBits)) == kModLeftAlt;
}

// The digit N of a rented-machine switch, or 0 when the key is none.
unsigned lease_digit(std::uint16_t scancode, std::uint8_t lease_switch_count) {
  // With fewer than two machines there is nothing to switch to, and the digit stays an ordinary
  // key.
  if (scancode < scancode::kDigit1 || scancode > scancode::kDigit9 || lease_switch_count < 2) return 0;
  // With two machines, the key 3 gives n = 3 and so 0, and Alt+3 goes on to the host.
  const unsigned n = scancode - scancode::kDigit1 + 1;
  return n <= lease_switch_count ? n : 0;
}

void hotkey(const InputMapper& mapper, std::string_view word) {
  // Calling an empty `std::function` throws, so a mapper without the link stays silent.
  if (mapper.emit_hotkey) mapper.emit_hotkey(word);
}

enum class Shortcut { None, LeaveFullscreen, EnterFullscreen, SwitchLease, AltF4, CtrlAltDel, DismissHint };

// Matches on the key and modifiers alone, for key-ups and repeats as well; `send_key` swallows
// those too but acts on the first key-down. `c` holds the modifiers already checked against the
// keyboard where that applies.
Shortcut match_shortcut(const InputMapper& mapper, std::uint16_t s, std::uint16_t c, unsigned digit) {
  const bool alt_only = left_alt_only(c);
  if (s == scancode::kQ && mapper.fullscreen && alt_only) return Shortcut::LeaveFullscreen;
  if (s == scancode::kF && alt_only) return mapper.fullscreen ? Shortcut::LeaveFullscreen : Shortcut::EnterFullscreen;
  if (digit != 0 && alt_only) return Shortcut::SwitchLease;
  // In full screen this does not match, and Alt+F4 reaches the host like other keys.
  if (s == scancode::kF4 && !mapper.fullscreen && (c & kAltBits)) return Shortcut::AltF4;
  if (s == scancode::kDelete && (c & kAltBits) && (c & kCtrlBits)) return Shortcut::CtrlAltDel;
  if (s == scancode::kH && mapper.hint_dismissable && alt_only) return Shortcut::DismissHint;
  return Shortcut::None;
}

}  // namespace

VirtualKey scancode_to_vk(std::uint32_t scancode) {
  // The lower bound also keeps the unsigned subtraction below from wrapping round.
  if (scancode < kFirstScancode || scancode > kLastScancode) return {};
  const std::uint16_t vk = kVirtualKeys[scancode - kFirstScancode];
  return vk == 0 ? VirtualKey{} : VirtualKey{true, vk};
}

std::string modifier_names(std::uint8_t host_modifiers) {
  static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
      {kHostShift, "Shift"}, {kHostCtrl, "Ctrl"}, {kHostAlt, "Alt"}, {kHostWin, "Win"}};
  std::string names;
  // The order of `kNames` fixes the order of the text: 0x6 gives "Ctrl+Alt".
  for (const auto& [bit, name] : kNames) {
    if (!(host_modifiers & bit)) continue;
    if (!names.empty()) names += '+';
    names += name;
  }
  return names.empty() ? "yok" : names;
}

SendResult send_key(InputMapper& mapper, InputSink& sink, const KeyPress& key, std::uint8_t lease_switch_count) {
  const std::uint16_t s = key.scancode;
  const std::uint16_t m = key.modifiers;
  const bool knows_keyboard = static_cast<bool>(mapper.physical_modifiers);
  // Asked once per event, so the shortcut test and the modifier byte sent below rest on the same
  // reading.
  const PhysicalModifiers physical = knows_keyboard ? mapper.physical_modifiers() : PhysicalModifiers{};

  // The embedded window can miss a key-up while the page has the keyboard; a modifier then counts
  // only when the keyboard agrees with SDL.
  const std::uint16_t c = mapper.fullscreen || !knows_keyboard ? m : confirmed_ctrl_alt(m, physical);
  const unsigned digit = lease_digit(s, lease_switch_count);
  const bool fresh_down = key.action == kKeyDown && !key.repeat;

  // Stands before the scope test, so the shortcuts also work for a user who may only view.
  switch (match_shortcut(mapper, s, c, digit)) {
    case Shortcut::None: break;
    case Shortcut::LeaveFullscreen:
      if (fresh_down) {
        // The Alt of the shortcut has usually gone down at the host already. It is let go before
        // the page hears of the change; its real key-up then finds the set empty and is not sent a
        // second time.
        release_pressed_keys(mapper, sink);
        mapper.exit_requested = true;
        hotkey(mapper, "exit-fullscreen");
      }
      return {};
    case Shortcut::EnterFullscreen:
      if (fresh_down) {
        release_pressed_keys(mapper, sink);
        hotkey(mapper, "enter-fullscreen");
      }
      return {};
    case Shortcut::SwitchLease:
      if (fresh_down) {
        release_pressed_keys(mapper, sink);
        logging::info(kTarget, "kiralama geçiş kısayolu (Alt+" + std::to_string(digit) + ")");
        hotkey(mapper, "switch-lease-" + std::to_string(digit));
      }
      return {};
    // Swallowed without releasing anything: Alt stays down at the host until its own key-up
    // arrives.
    case Shortcut::AltF4: return {};
    case Shortcut::CtrlAltDel:
      if (fresh_down) logging::info(kTarget, "Ctrl+Alt+Del makineye iletilmedi");
      return {};
    case Shortcut::DismissHint:
      if (fresh_down) {
        logging::info(kTarget, "tam ekran ipucu kapatıldı");
        mapper.hint_dismissed = true;
        hotkey(mapper, "dismiss-fullscreen-hint");
      }
      return {};
  }

  // Returns before `pressed_keys` is touched, so outside Full an event neither records nor clears
  // a held key.
  if (mapper.scope != InputScope::Full) return {};
  const VirtualKey vk = scancode_to_vk(s);
  if (!vk.mapped) {
    logging::debug(kTarget, "eşlenmemiş tuş: " + std::to_string(s));
    return {};
  }
  // Recorded before the send, so a key-down whose send fails still gets a key-up later. A repeat
  // leaves the set as it is but is sent again.
  if (key.action == kKeyDown) {
    mapper.pressed_keys.insert(s);
  } else if (mapper.pressed_keys.erase(s) == 0) {
    // The host never saw this key go down (a shortcut took it, or it was pressed before capture):
    // its release would mean nothing there, and judging a shortcut's key-up against a keyboard
    // whose modifiers were let go meanwhile would send it.
    return {};
  }

  const std::uint8_t sdl_byte = host_byte_of_sdl(m);
  // The keyboard's reading wins, in full screen too. If SDL still reports Left Alt (0x4) and no
  // modifier is down, the host gets 0.
  const std::uint8_t keyboard_byte = knows_keyboard ? host_byte_of_keyboard(physical) : sdl_byte;
  if (sdl_byte != keyboard_byte && !mapper.modifier_mismatch_logged) {
    mapper.modifier_mismatch_logged = true;
    logging::info(kTarget, "SDL'in değiştirici durumu klavyeyle uyuşmuyor (SDL: " + modifier_names(sdl_byte) +
                               ", klavye: " + modifier_names(keyboard_byte) + "); makineye klavyeninki gidiyor");
  }
  return sink.key(static_cast<std::int16_t>(vk.code), key.action, keyboard_byte);
}

void release_pressed_keys(InputMapper& mapper, InputSink& sink) {
  if (mapper.pressed_keys.empty()) return;
  logging::debug(kTarget, std::to_string(mapper.pressed_keys.size()) + " basılı tuş bırakılıyor");
  // The set is emptied before the first send, so a failed key-up is not tried again.
  const std::set<std::uint16_t> held = std::exchange(mapper.pressed_keys, {});
  // Ascending scancodes let letters and digits go up before the modifiers at 224 to 231.
  for (const std::uint16_t scancode : held) {
    const VirtualKey vk = scancode_to_vk(scancode);
    if (vk.mapped) (void)sink.key(static_cast<std::int16_t>(vk.code), kKeyUp, 0);
  }
}

void release_pressed_keys_locked(InputMapper& mapper) {
  if (!mapper.live_connection) return;
  // The connection is tested and used under one lock, since the sink keeps a reference to it. The
  // sink is declared later and so is gone before the lock is released.
  std::lock_guard lock(mapper.live_connection->mutex);
  if (!mapper.live_connection->connection) return;
  ConnectionSink sink(*mapper.live_connection->connection);
  release_pressed_keys(mapper, sink);
}

void waiting_shortcuts(InputMapper& mapper, const KeyPress& key, std::uint8_t lease_switch_count) {
  // Outside full screen, shortcuts do nothing while the stream is awaited.
  if (key.action != kKeyDown || key.repeat || !mapper.fullscreen) return;
  const std::uint16_t s = key.scancode;
  // Takes SDL's modifiers unchecked, as `send_key` does in full screen.
  if (!left_alt_only(key.modifiers)) return;
  if (s == scancode::kQ || s == scancode::kF) {
    logging::info(kTarget, "tam ekrandan çıkış kısayolu (yayın beklenirken)");
    mapper.exit_requested = true;
    hotkey(mapper, "exit-fullscreen");
    return;
  }
  if (const unsigned digit = lease_digit(s, lease_switch_count)) {
    logging::info(kTarget, "kiralama geçiş kısayolu (Alt+" + std::to_string(digit) + ", yayın beklenirken)");
    hotkey(mapper, "switch-lease-" + std::to_string(digit));
  }
}

void win_key_diagnostic(InputMapper& mapper, std::uint16_t scancode, std::uint16_t raw_key, bool repeat) {
  // Tests the flag before setting it, so other keys and repeats do not use up the single log line.
  if (repeat || mapper.win_key_logged || (scancode != scancode::kLeftGui && scancode != scancode::kRightGui)) return;
  mapper.win_key_logged = true;
  char code[8];
  std::snprintf(code, sizeof code, "%04X", unsigned(raw_key));
  // A high byte of 0xE0 marks the extended-key form: 0xE05B is reported as coming from the message
  // loop, 0x005B from the keyboard hook.
  const char* road = (raw_key >> 8) == 0xE0 ? "mesaj döngüsünden" : "klavye kancasından";
  logging::info(kTarget, std::string("Win tuşu SDL'e ") + road + " geldi (ham kod 0x" + code + ")");
}

}  // namespace orvane::stream::input
