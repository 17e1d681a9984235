#pragma once
// The application's command bodies (exit, service address, bootstrap, start-up status), as the
// dispatcher reaches them.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<AppCommands> make_app_commands();

}  // namespace orvane::dispatch
