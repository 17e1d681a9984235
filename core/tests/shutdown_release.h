// A receive that a stop releases: a stop shuts a stream's socket down to release the thread that
// receives on it.
#pragma once

#include "sockets.h"

#include <test_support/wait_until.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

// Runs `receive` on a thread of its own, shuts `s` down and answers what the receive returned, or
// nothing when it did not come back within 3 s. The socket is closed either way: closing it is what
// lets a receive that never ends go.
inline std::optional<int> receive_released_by_shutdown(CORE_SOCKET s, const std::function<int()>& receive) {
  std::atomic<bool> returned{false};
  std::atomic<int> result{-7};
  std::thread receiver([&] {
    result.store(receive());
    returned.store(true);
  });
  core_socket_shutdown(s);
  const bool released = test_support::wait_until([&] { return returned.load(); }, std::chrono::milliseconds(3000));
  core_socket_close(s);
  receiver.join();
  if (!released) return std::nullopt;
  return result.load();
}
