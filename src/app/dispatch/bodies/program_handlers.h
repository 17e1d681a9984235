#pragma once
// The command bodies of this build, as the shell's command handler and orvane-cmd hand them to the
// dispatcher, one per area of the program.

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

Handlers make_program_handlers();

}  // namespace orvane::dispatch
