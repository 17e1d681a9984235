#pragma once
// The main window shows the client's own page and nothing else. Every navigation of the web view
// labelled "main" must stay on the app's own addresses; the rest are refused and logged, and a
// refused https address is handed to the page ("external-navigation"), which may open it in a
// browser. Other web views are not guarded.

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace orvane::navigation_guard {

// The shell serves the page at orvane://localhost/; the same host counts for http and https.
inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kExternalNavigationEvent = "external-navigation";

// The guard as the shell's navigation hook: refused https addresses reach the page as
// "external-navigation" when it listens.
std::function<bool(shell::AppHandle&, const std::string& label, const std::string& address)> main_navigation_hook();

}  // namespace orvane::navigation_guard
