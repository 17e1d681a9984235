#pragma once
// The tray's and the updater's command bodies (tray_sync, tray_active, tray_quit_ack, update_check,
// update_install). Every other desktop command goes to `rest`.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<DesktopCommands> make_tray_update_commands(std::shared_ptr<DesktopCommands> rest);

}  // namespace orvane::dispatch
