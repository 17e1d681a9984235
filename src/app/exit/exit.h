#pragma once
// The orderly exit. The process never relies on the shell's own tear-down: shutdown deletes the
// running marker, asks the shell to exit and arms a 4 s watchdog; the shell's final exit event
// deletes the marker again and ends the process at once. Every path ends with exit code 0.

#include <memory>

#include "shell/app_handle.h"

namespace orvane::exit {

// Runs once however often and from whichever threads it is called; returns at once.
void shutdown(std::shared_ptr<shell::AppHandle> app);
// Whether shutdown has begun: from then on the process is on its way out.
bool shutdown_started();

// The shell's run events as far as the exit cares: only Exit (the event loop is about to end)
// does anything.
enum class RunEvent { Ready, ExitRequested, Exit, Other };
void handle_run_event(shell::AppHandle& app, RunEvent event);

// Ends the process at once with the code; no clean-up runs, no lock is taken.
[[noreturn]] void terminate_now(int code);

}  // namespace orvane::exit
