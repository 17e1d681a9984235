#pragma once
// Fitting the main window into its monitor's work area at start: a window larger than the area is
// shrunk by one factor for both sides (its proportions kept, its frame left out of the scaling) and
// centred. A window that fits is left where it is.

#include "shell/app_handle.h"

namespace orvane::monitors {

// Shrinks the window to fit and centres it; gives up silently when the sizes cannot be read and
// logs a warning when resizing or centring fails.
void fit_window_to_work_area(shell::Window& window);

}  // namespace orvane::monitors
