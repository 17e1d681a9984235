#pragma once
// The size the main window is shrunk to so that it fits its monitor's work area.

#include <optional>

#include "shell/app_handle.h"

namespace orvane::monitors {

// The new client-area size, or none when nothing is to change. All sizes in physical pixels.
std::optional<shell::Size> fitted_inner_size(shell::Size work_area, shell::Size outer, shell::Size inner);

}  // namespace orvane::monitors
