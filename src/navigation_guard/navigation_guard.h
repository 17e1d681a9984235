#pragma once
// The main window shows the client's own page and nothing else. Every navigation of the web view
// labelled "main" must stay on the app's own addresses; the rest are refused and logged, and a
// refused https address is handed to the page ("external-navigation"), which may open it in a
// browser. Other web views are not guarded.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace orvane::navigation_guard {

// The shell serves the page at orvane://localhost/; the same host counts for http and https.
inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kExternalNavigationEvent = "external-navigation";

// The scheme and host of an address, both in lower case; the host is empty when there is none.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(std::string_view address);

// The app's scheme (any host and path), any "about" address, or http/https on the app host exactly.
bool is_app_url(std::string_view address);

// Receives a refused https address for the page.
using ExternalNavigation = std::function<void(const std::string& address)>;

// True to let the navigation happen. Refusals log a warning (target "navigation", fields scheme and
// host, "-" for none); refused https addresses go to `external`.
bool guard_main_navigation(std::string_view view_label, const std::string& address, const ExternalNavigation& external);

// The guard as the shell's navigation hook: refused https addresses reach the page as
// "external-navigation" when it listens.
std::function<bool(shell::AppHandle&, const std::string& label, const std::string& address)> main_navigation_hook();

}  // namespace orvane::navigation_guard
