#include "logging/quiet_write.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvane::logging {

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

}  // namespace orvane::logging
