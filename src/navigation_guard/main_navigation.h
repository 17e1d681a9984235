#pragma once
// The guard's judgement of one navigation of a web view, apart from the shell's hook.

#include <functional>
#include <string>
#include <string_view>

namespace orvane::navigation_guard {

// Receives a refused https address for the page.
using ExternalNavigation = std::function<void(const std::string& address)>;

// True to let the navigation happen. Refusals log a warning (target "navigation", fields scheme and
// host, "-" for none); refused https addresses go to `external`.
bool guard_main_navigation(std::string_view view_label, const std::string& address, const ExternalNavigation& external);

}  // namespace orvane::navigation_guard
