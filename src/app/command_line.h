#pragma once
// The options the program answers before anything starts (no log, lock, marker or window): its
// version, its help, and a refusal of an option it does not know. Only the first argument after the
// program's path decides; "--report" is the report switch's (run.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct EarlyAnswer {
  int exit_code = 0;
  std::string out;  // for the standard output
  std::string err;  // for the standard error
};

// The exit code of an option the program does not know.
inline constexpr int kUnknownOptionExitCode = 2;

// "--version", "--help", or a first argument that begins with "-" and is no option of the program:
// the answer. None when the program goes on (no argument, "--report", or a first argument that is
// no option).
std::optional<EarlyAnswer> early_answer(const std::vector<std::string_view>& args_after_path, std::string_view version);

}  // namespace orvane::app
