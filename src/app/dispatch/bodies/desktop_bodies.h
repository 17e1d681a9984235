#pragma once
// The desktop services' command bodies: sign-in (browser opener, confirmation listener, window finish),
// the session store, the payment page and the monitors. The tray and the updater belong to another
// body: their five methods are handed on to `rest` unchanged.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<DesktopCommands> make_desktop_commands(std::shared_ptr<DesktopCommands> rest);

}  // namespace orvane::dispatch
