#pragma once
// Opening an outside address in a browser of the system. A Chromium-family default browser opens it
// as a small app window (whose title the sign-in finish later closes it by); otherwise the system's
// URL handler opens it, and as a last resort a browser found on PATH. Blocking: up to the start wait
// per browser tried.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/default_browser.h"
#include "base/clock.h"
#include "base/expected.h"

namespace orvane::auth {

// One way of opening an address: the program, its fixed arguments, and the text written in front
// of the address in the last argument (present only for the app window).
struct BrowserLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::optional<std::string> address_prefix;
  bool operator==(const BrowserLaunch&) const = default;
};

// Tries the candidates in turn; answers whether the winner was the app window, or the page's text.
base::Expected<bool, std::string> open_in_browser(const std::string& address, const EnvLookup& env,
                                                  const base::Clock& clock);

}  // namespace orvane::auth
