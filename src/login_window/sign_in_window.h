#pragma once
// Closing the browser's sign-in window once the sign-in is over. Only titles of one fixed shape are
// ever used to close windows, so a page cannot have the client close anything else.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace orvane::login_window {

inline constexpr std::uint64_t kCloseTryMs = 3000;
inline constexpr std::uint64_t kCloseRetryMs = 150;

// "Orvane", a space, U+00B7, a space, then 1 to 12 ASCII letters or digits; nothing around it.
bool is_sign_in_window_title(std::string_view title);

// The top-level windows of the desktop, as the sign-in finish needs them.
class TopLevelWindows {
 public:
  struct Entry {
    std::uint64_t id = 0;
    std::string title;  // UTF-8
    bool visible = false;
  };
  virtual ~TopLevelWindows() = default;
  virtual std::vector<Entry> list() = 0;
  // Asks the window to close itself (as its close button would); nothing waits for it.
  virtual void close(std::uint64_t id) = 0;
};

// Passes at once and then every 150 ms until one finds a window or 3 s have passed; logs which.
// `sleep_ms` waits (tests move their clock there instead).
void close_sign_in_window(TopLevelWindows& windows, const std::string& title, const base::Clock& clock,
                          const std::function<void(std::uint64_t)>& sleep_ms);

}  // namespace orvane::login_window
