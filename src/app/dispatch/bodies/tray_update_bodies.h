#pragma once
// The tray's and the updater's command bodies (tray_sync, tray_active, tray_quit_ack, update_check,
// update_install).

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<TrayUpdateCommands> make_tray_update_commands();

}  // namespace orvane::dispatch
