#pragma once
// The running connection, kept by the stream manager; input senders and the metrics command use it
// under its lock, and the presenter only looks whether it is occupied.

#include <mutex>
#include <optional>

#include "stream/bindings/connection.hpp"

namespace orvane::stream {

struct LiveConnection {
  std::mutex mutex;
  std::optional<halvex::stream::StreamConnection> connection;  // guarded by mutex
};

}  // namespace orvane::stream
