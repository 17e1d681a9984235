#pragma once
// The start-up steps that every form of the program takes in the same order: the program itself,
// and the test programs that drive its commands and its window without the whole start-up.

#include <string_view>

#include "base/expected.h"
#include "logging/init.h"
#include "shell/managed_state.h"

namespace orvane::app {

// The version named in reports, then logging with the report layer, then the host library's and
// the GLib-based libraries' records into that log. The previous run's log must have been noted before
// (logging::note_previous_log), before anything of this run writes one.
base::Expected<void, logging::LoggingError> begin_logging(std::string_view version);

// What the commands find in the state from the start: the start-up progress, the pending update and
// the tray.
void manage_program_state(shell::ManagedState& state);

}  // namespace orvane::app
