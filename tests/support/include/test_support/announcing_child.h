#pragma once
// A helper program started by a test (a stand-in server, a private bus) that announces on the first
// line of its standard output that it is ready, with what the test needs to reach it (a port, an
// address).

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class AnnouncingChild {
 public:
  // Starts the program (argv[0] is its path; no shell) in a process group of its own and waits for
  // its first output line. Throws when it cannot start or ends before announcing.
  explicit AnnouncingChild(std::vector<std::string> argv);
  // Ends the whole group (SIGTERM) and reaps the child.
  ~AnnouncingChild();
  AnnouncingChild(const AnnouncingChild&) = delete;
  AnnouncingChild& operator=(const AnnouncingChild&) = delete;

  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string first_line_;
};

}  // namespace test_support
