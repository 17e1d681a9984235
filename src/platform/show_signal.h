#pragma once
// The show signal: a Unix datagram socket show.sock in the instance folder on which the running
// instance listens. A later start sends one datagram from a socket of its own to ask it to bring its
// window forward; the running instance answers on that socket once the window has come forward, so
// the later start knows at once that a healthy instance runs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace orvane::platform {

// The starts whose requests one wait took, by the addresses they asked from.
struct ShowRequests {
  std::vector<std::string> reply_to;  // socket addresses as the kernel gave them (sun_path bytes)
};

class ShowSignal {
 public:
  // Binds the socket, replacing a leftover socket file of an earlier instance. Only the holder
  // of the instance lock calls this, so no live listener can be displaced.
  static PlatformResult<ShowSignal> create(const std::filesystem::path& instance_dir);
  ShowSignal(ShowSignal&& other) noexcept;
  ShowSignal& operator=(ShowSignal&& other) noexcept;
  ShowSignal(const ShowSignal&) = delete;
  ~ShowSignal();

  // Blocks until a request arrives. Requests that queued up meanwhile are taken with it, so a
  // burst of starts counts as one. None when the socket fails; the listener then ends.
  std::optional<ShowRequests> wait();
  // Tells each start of `requests` that the window came forward; one that has gone is no error.
  void answer(const ShowRequests& requests);

 private:
  explicit ShowSignal(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A later start's request, sent from a socket of its own that hears the answer.
class ShowRequest {
 public:
  // Fails when nobody listens or no socket can be had.
  static PlatformResult<ShowRequest> send(const std::filesystem::path& instance_dir);
  ShowRequest(ShowRequest&& other) noexcept;
  ShowRequest& operator=(ShowRequest&&) = delete;
  ShowRequest(const ShowRequest&) = delete;
  ~ShowRequest();

  // Waits at most `limit` for the answer that the window came forward. Only a datagram from the
  // listener's own socket counts; the instance folder is private, so nobody else can bind there.
  bool answered(std::chrono::milliseconds limit);

 private:
  ShowRequest(int fd, std::string listener) : fd_(fd), listener_(std::move(listener)) {}
  int fd_ = -1;
  std::string listener_;
};

}  // namespace orvane::platform
