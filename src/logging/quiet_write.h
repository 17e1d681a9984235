#pragma once
// Writes of log text to standard error and the log file. A write to a pipe whose reader has gone
// raises SIGPIPE, whose default ends the program: a log line or a panic report must never do that,
// so these writes hold the signal back for the writing thread and drop one that they raised. And a
// reader that has stopped reading (a pipe nobody drains, a terminal held with Ctrl+S) must not stop
// the program: standard error is written without waiting, and what it cannot take now is dropped.

#include <signal.h>

#include <string_view>

namespace orvane::logging {

class PipeSignalHeld {
 public:
  PipeSignalHeld();
  ~PipeSignalHeld();
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  // Writes the whole text, or as much as the descriptor takes before it fails; a failure is dropped.
  void write_all(int fd, std::string_view data);

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool already_pending_ = false;
  bool broken_ = false;
};

// Writes the whole text to standard error, or what it takes without waiting.
void write_standard_error(std::string_view data, PipeSignalHeld& held);

}  // namespace orvane::logging
