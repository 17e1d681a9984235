#pragma once
// Runs a shell command line (a test's fixture tools: curl, xwininfo, secret-tool ...) and answers what
// it wrote to standard output; empty when it could not be started.
#include <string>

namespace test_support {

std::string command_output(const std::string& shell_command);

}  // namespace test_support
