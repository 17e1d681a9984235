#pragma once
// The log targets of the updater.
#include <string_view>

namespace orvane::update {
inline constexpr std::string_view kUpdateTarget = "orvane_desktop_lib::update";
inline constexpr std::string_view kInstallTarget = "orvane_desktop_lib::update::linux_install";
}  // namespace orvane::update
