#include "logging/quiet_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvane::logging {
namespace {

// Standard error as the log writes to it. A pipe or a terminal is written through a description of
// its own that does not wait (setting O_NONBLOCK on descriptor 2 itself would change it for the
// shell and every other process that shares it); a socket is sent to without waiting; a file or
// anything else is written as it is, since a write there does not wait for a reader.
class StandardError {
 public:
  StandardError() {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
      socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || ::isatty(STDERR_FILENO) == 1) {
      // Fails (ENXIO) for a pipe without a reader; the plain descriptor then serves, and its
      // SIGPIPE is held back.
      const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (own >= 0) fd_ = own;
    }
  }

  void write(std::string_view data, PipeSignalHeld& held) const {
    if (!socket_) {
      held.write_all(fd_, data);
      return;
    }
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = STDERR_FILENO;
  bool socket_ = false;
};

}  // namespace

PipeSignalHeld::PipeSignalHeld() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  already_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
}

PipeSignalHeld::~PipeSignalHeld() {
  // A SIGPIPE that one of these writes raised is taken before the signal is let through again; one
  // that was already waiting belongs to someone else and stays.
  if (broken_ && !already_pending_) {
    const timespec now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void PipeSignalHeld::write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) broken_ = true;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void write_standard_error(std::string_view data, PipeSignalHeld& held) {
  // Looked at once, at the first line: standard error is not expected to change under the program.
  static const StandardError standard_error;
  standard_error.write(data, held);
}

}  // namespace orvane::logging
