/*
 * Starts a helper with its standard output on a pipe and blocks, with no time limit, until one
 * whole line has come through. The child leads a process group whose number equals pid_. Both the
 * failure path and the destructor signal that group, then reap the child itself.
 */
#include "test_support/announcing_child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace test_support {

AnnouncingChild::AnnouncingChild(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's own write end must go, or read() below would never see end of file when the child
  // dies.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("could not start " + argv[0]);
  }
  char c;
  bool ended = true;
  while (read(out[0], &c, 1) == 1) {
    if (c == '\n') {
      ended = false;
      break;
    }
    first_line_ += c;
  }
  // Further output stays unread in the pipe, which is kept open so that writing never fails.
  out_fd_ = out[0];
  if (ended) {
    // A constructor that throws gets no destructor call, so the cleanup is done here.
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_fd_);
    throw std::runtime_error(argv[0] + " ended before announcing itself");
  }
}

AnnouncingChild::~AnnouncingChild() {
  kill(-pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  close(out_fd_);
}

}  // namespace test_support
