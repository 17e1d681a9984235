#pragma once
// The seam between start-up and the desktop shell. Start-up builds the shell context on its own
// thread, then hands the shell everything it needs to build itself and run its event loop on the
// main thread. The shell's set-up step then keeps the app handle (reporting::keep_app_handle),
// starts the show-signal listener (instance::start_show_signal_listener) when the instance
// outcome carries the signal, and announces the start-up (startup::announce_startup); its run
// events go to exit::handle_run_event.

#include <memory>

#include "instance/single_instance.h"
#include "shell/app_handle.h"
#include "shell/managed_state.h"
#include "startup/progress.h"
#include "startup/started_at.h"

namespace orvane::shell {
struct ShellContext;  // defined by the shell
}

namespace orvane::app {

// Moved into the shell's set-up step, consumed once.
struct SetupHandoff {
  instance::InstanceOutcome instance;  // Primary or NoLock, with the show signal when there is one
  startup::StartedAt started_at;
};

struct ShellLaunch {
  SetupHandoff handoff;
  // Managed state registered before the shell is built; startup::Progress is already in it.
  std::shared_ptr<shell::ManagedState> state;
};

// The read-only description of the application; runs on the 8 MiB context thread.
std::shared_ptr<const shell::ShellContext> generate_context();

// Builds the shell and runs its event loop, which does not return. Returns only when the shell
// cannot be built, with its error.
shell::ShellError run_shell(std::shared_ptr<const shell::ShellContext> context, ShellLaunch launch);

}  // namespace orvane::app
