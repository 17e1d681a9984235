/*
 * Reads the command's output through a popen pipe in chunks of up to 4096 bytes; its exit status
 * is dropped.
 */
#include "test_support/command_output.h"

#include <cstdio>

namespace test_support {

std::string command_output(const std::string& shell_command) {
  std::string out;
  if (FILE* pipe = ::popen(shell_command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace test_support
