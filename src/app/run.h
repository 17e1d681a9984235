#pragma once
// The program entry and the start-up order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

// The message of the "--report" switch when the first argument is exactly "--report": the second
// argument unchanged, or "kurulum adımı başarısız". None when the program starts normally.
std::optional<std::string> report_switch_message(const std::vector<std::string_view>& args_after_path);

// Whether the development test crash is asked for: a version with "-dev." and ORVANE_TEST_CRASH
// being "panic" apart from white space around it.
bool test_crash_requested(std::string_view version, const char* env_value);

// The whole program: the report switch, the options answered at once (command_line.h), or run.
// Answers the exit code.
int program_main(int argc, char** argv);

// Start-up up to the shell's event loop. Returns (exit code 0) only when another instance runs.
void run();

}  // namespace orvane::app
