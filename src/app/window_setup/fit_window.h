#pragma once
// Fitting the main window to its monitor's work area.

#include <optional>

#include "shell/app_handle.h"

namespace orvane::window_setup {

// The window's new outer rectangle when `outer` does not fit into `area`: shrunk by one factor (the
// aspect kept) and centred in the area. None when it fits.
std::optional<shell::WorkArea> fitted_rect(const shell::WorkArea& outer, const shell::WorkArea& area);

// Applies `fitted_rect`; failures are logged, never returned.
void fit_window_to_work_area(shell::Window& window);

}  // namespace orvane::window_setup
