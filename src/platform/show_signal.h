#pragma once
// The show signal: a Unix datagram socket <runtime dir>/orvane/show.sock on which the running
// instance listens; a later start sends one datagram to ask it to bring its window forward.

#include <filesystem>

#include "platform/platform_error.h"

namespace orvane::platform {

class ShowSignal {
 public:
  // Binds the socket, replacing a leftover socket file of an earlier instance. Only the holder
  // of the instance lock calls this, so no live listener can be displaced.
  static PlatformResult<ShowSignal> create(const std::filesystem::path& instance_dir);
  ShowSignal(ShowSignal&& other) noexcept;
  ShowSignal& operator=(ShowSignal&& other) noexcept;
  ShowSignal(const ShowSignal&) = delete;
  ~ShowSignal();

  // Blocks until a signal arrives. Signals that queued up meanwhile are consumed with it, so a
  // burst of starts counts as one. False when the socket fails; the listener then ends.
  bool wait();

 private:
  explicit ShowSignal(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sends one show request; silent when nobody listens.
void send_show_signal(const std::filesystem::path& instance_dir);

}  // namespace orvane::platform
