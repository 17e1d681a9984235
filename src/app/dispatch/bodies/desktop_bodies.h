#pragma once
// The desktop services' command bodies: sign-in (browser opener, confirmation listener, window finish),
// the session store, the payment page and the monitors.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<DesktopCommands> make_desktop_commands();

}  // namespace orvane::dispatch
