#pragma once
// The end of the desktop session. When the session manager ends the program (SIGTERM, SIGHUP) or the
// X display goes away, the program neither holds up the end nor leaves its running marker behind: it
// logs, deletes the marker and ends at once with exit code 0. Nothing else is shut down in order.

#include "shell/app_handle.h"

namespace orvane::session_end {

// Main thread, once the main window exists (the display is open). Failures are only logged.
void install_session_end_hook(shell::Window& main_window);

}  // namespace orvane::session_end
