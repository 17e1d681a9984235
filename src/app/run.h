#pragma once
// The program entry and the start-up order.

namespace orvane::app {

// The whole program: the report switch, the options answered at once (command_line.h), or run.
// Answers the exit code.
int program_main(int argc, char** argv);

// Start-up up to the shell's event loop. Returns (exit code 0) only when another instance runs.
void run();

}  // namespace orvane::app
