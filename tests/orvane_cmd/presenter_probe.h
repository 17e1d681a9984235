#pragma once
// The windowed program's test-only command "test_presenter_probe": what the end-to-end checks
// read from the presenter and the main window, which no page command reveals.

#include <nlohmann/json.hpp>

namespace orvane::cmd {

inline constexpr const char* kPresenterProbeCommand = "test_presenter_probe";

// Main thread: {"presented", "superseded", "surfaceKeyDowns", "surfaceFocused", "mainWindowKeys"}.
nlohmann::json presenter_probe();

}  // namespace orvane::cmd
