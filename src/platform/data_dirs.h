#pragma once
// Where the program keeps its files on this desktop.

#include <filesystem>
#include <optional>

namespace orvane::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute; none without either.
std::optional<std::filesystem::path> xdg_data_home();

// The client's own folder for logs, reports, the running marker, the install id and updates:
// <data home>/Orvane.
std::optional<std::filesystem::path> orvane_data_dir();

// The application-data folder named by the identifier: <data home>/com.orvane.desktop.
std::optional<std::filesystem::path> app_data_dir();

// $XDG_RUNTIME_DIR when it is set and absolute.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace orvane::platform
