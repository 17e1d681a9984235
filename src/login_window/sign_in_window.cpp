/*
 * Recognises sign-in window titles by a fixed shape and closes the windows that bear one given
 * title. The closing loop works on the window list, clock and sleep it is handed, repeating passes
 * until one matches or the time is up. It compares titles exactly and does not call the shape
 * check itself.
 */
#include "login_window/sign_in_window.h"

#include "logging/log.h"

namespace orvane::login_window {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::auth";
constexpr std::string_view kTitlePrefix = "Orvane \xc2\xb7 ";
constexpr std::size_t kSuffixMax = 12;

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One pass: asks every visible window titled exactly so to close, in list order; whether any matched.
bool close_windows_titled(TopLevelWindows& windows, const std::string& title) {
  std::vector<std::uint64_t> matched;
  for (const auto& w : windows.list()) {
    // The test for an empty title keeps an empty search text from matching every untitled window.
    if (w.visible && !w.title.empty() && w.title == title) matched.push_back(w.id);
  }
  for (auto id : matched) windows.close(id);
  return !matched.empty();
}

}  // namespace

bool is_sign_in_window_title(std::string_view title) {
  if (!title.starts_with(kTitlePrefix)) return false;
  const std::string_view suffix = title.substr(kTitlePrefix.size());
  if (suffix.empty() || suffix.size() > kSuffixMax) return false;
  for (char c : suffix) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

void close_sign_in_window(TopLevelWindows& windows, const std::string& title, const base::Clock& clock,
                          const std::function<void(std::uint64_t)>& sleep_ms) {
  const std::uint64_t deadline = clock.now_ms() + kCloseTryMs;
  for (;;) {
    // Strictly greater, so a pass at exactly 3000 ms still runs. If only the sleeps take time,
    // passes fall at 0, 150, ... 3000 ms, 21 in all, and the check at 3150 ms gives up.
    if (clock.now_ms() > deadline) {
      logging::info(kTarget, "giriş penceresi bulunamadı");
      return;
    }
    if (close_windows_titled(windows, title)) {
      logging::info(kTarget, "giriş penceresi kapatıldı");
      return;
    }
    sleep_ms(kCloseRetryMs);
  }
}

}  // namespace orvane::login_window
