/*
 * Picks the screenshot keys out of the key events and lets everything else pass. Modifier state is
 * tracked from the events themselves, so key events have to come through here in order, after a
 * period has been started. A fresh press leaves a flag that the caller collects separately; the
 * return value only says whether the event is kept from the host.
 */
#include "stream/input/screenshot_keys.h"

#include <string>

#include "logging/log.h"

namespace orvane::stream::input {
namespace {

constexpr std::string_view kTarget = "stream.input";
constexpr std::uint32_t kLogBudget = 24;

constexpr std::uint16_t kScanS = 22;
constexpr std::uint16_t kScanEscape = 41;
constexpr std::uint16_t kScanTab = 43;
constexpr std::uint16_t kScanPrintScreen = 70;
constexpr std::uint16_t kScanLeftShift = 225;
constexpr std::uint16_t kScanLeftAlt = 226;
constexpr std::uint16_t kScanLeftGui = 227;
constexpr std::uint16_t kScanRightShift = 229;
constexpr std::uint16_t kScanRightAlt = 230;
constexpr std::uint16_t kScanRightGui = 231;

// The word of a key whose presses the diagnostic follows, or null.
const char* diagnostic_word(std::uint16_t s) {
  switch (s) {
    case kScanTab: return "Tab";
    case kScanLeftAlt:
    case kScanRightAlt: return "Alt";
    case kScanEscape: return "Esc";
    case kScanLeftGui:
    case kScanRightGui: return "Win";
    default: return nullptr;
  }
}

}  // namespace

void ScreenshotKeys::start_period() {
  win_down_ = false;
  shift_down_ = false;
  snip_active_ = false;
  log_budget_ = kLogBudget;
}

bool ScreenshotKeys::take(const sdl::InputEvent& event) {
  if ((event.kind != sdl::EventKind::KeyDown && event.kind != sdl::EventKind::KeyUp) || !event.scancode) return false;
  const bool down = event.kind == sdl::EventKind::KeyDown;
  const std::uint16_t s = *event.scancode;
  if (s == kScanLeftGui || s == kScanRightGui) win_down_ = down;
  if (s == kScanLeftShift || s == kScanRightShift) shift_down_ = down;

  const char* screenshot_key = nullptr;
  // Once S is taken, its key-up is taken too even if Win or Shift went up first: Win down, Shift
  // down, S down, Win up, S up keeps both S events from the host.
  if (s == kScanS && (snip_active_ || (win_down_ && shift_down_))) {
    snip_active_ = down;  // the S key-up that ends the combination is kept too
    screenshot_key = "Win+Shift+S";
  } else if (s == kScanPrintScreen) {
    screenshot_key = "PrtSc";
  }
  if (screenshot_key != nullptr) {
    // Repeats of a held key are taken as well, but ask for no further screenshot.
    if (down && !event.repeat) {
      logging::info(kTarget, std::string("ekran görüntüsü tuşu: ") + screenshot_key);
      screenshot_wanted_ = true;
    }
    return true;
  }

  // Key-ups spend the budget as key-downs do; at 0 the key still passes, only without a log line.
  if (const char* word = diagnostic_word(s); word != nullptr && log_budget_ > 0) {
    --log_budget_;
    logging::info(kTarget, std::string("kanca zinciri: ") + word + (down ? " basıldı" : " bırakıldı") +
                               " → geçti (tam ekran önde: true)");
  }
  return false;
}

}  // namespace orvane::stream::input
