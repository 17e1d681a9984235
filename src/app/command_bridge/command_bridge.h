#pragma once
// The shell's page commands handed to the dispatcher, and its focus events to the dispatcher's hook.

#include <memory>

#include "app/dispatch/dispatcher.h"
#include "shell/gtk/shell.h"

namespace orvane::command_bridge {

shell::gtk::CommandHandler command_handler_for(std::shared_ptr<dispatch::Dispatcher> dispatcher);
shell::gtk::FocusHook focus_hook_for(std::shared_ptr<dispatch::Dispatcher> dispatcher);

}  // namespace orvane::command_bridge
