#pragma once
// Where the program keeps its files on this desktop.

#include <filesystem>
#include <optional>

namespace orvane::platform {

// The client's own folder for logs, reports, the running marker, the install id and updates:
// <data home>/Orvane.
std::optional<std::filesystem::path> orvane_data_dir();

// The application-data folder named by the identifier: <data home>/com.orvane.desktop.
std::optional<std::filesystem::path> app_data_dir();
}  // namespace orvane::platform
