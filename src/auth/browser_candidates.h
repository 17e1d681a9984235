#pragma once
// The browsers that opening an address tries, and how each one is started.

#include <string>
#include <vector>

#include "auth/browser_opener.h"
#include "auth/default_browser.h"

namespace orvane::auth {

// The browsers tried, in order; built anew for each address.
std::vector<BrowserLaunch> browser_candidates(const EnvLookup& env);

// The argument vector after the program for one candidate and address.
std::vector<std::string> launch_arguments(const BrowserLaunch& candidate, const std::string& address);

}  // namespace orvane::auth
