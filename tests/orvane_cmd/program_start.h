#pragma once
// The start-up and end of orvane-cmd: the pieces of the program's own start-up that make sense
// without a window (logging, version, data folders, running marker, managed state, command bodies),
// and its end when the loop has finished.

#include <memory>

#include "headless_app.h"
#include "app/dispatch/handlers.h"
#include "shell/managed_state.h"

namespace orvane::cmd {

struct Started {
  bool ok = true;
  int exit_code = 0;
  std::shared_ptr<shell::ManagedState> state;
  dispatch::Handlers handlers;
};

Started start_program(const std::shared_ptr<HeadlessApp>& app);
// What the main window's set-up does; `windowed` adds a real main window with the stream's presenter.
void after_setup(const std::shared_ptr<HeadlessApp>& app, const std::shared_ptr<shell::ManagedState>& state,
                 bool windowed);
// The loop has ended; never returns.
[[noreturn]] int finish_program(const std::shared_ptr<HeadlessApp>& app);

}  // namespace orvane::cmd
