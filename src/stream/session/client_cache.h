#pragma once
// The host clients kept after a stream came up, so that the next start against the same rented
// machine skips the full set-up (a warm start).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/stream_host.hpp"

namespace orvane::stream {

class ClientCache {
 public:
  // The client kept for host, when it was kept under the same identity key (both absent, or equal).
  std::shared_ptr<halvex::host::StreamHost> lookup(const std::string& host,
                                                   const std::optional<std::string>& identity_key) const;
  // Keeps client for host, replacing any entry for that host.
  void insert(const std::string& host, const std::optional<std::string>& identity_key,
              std::shared_ptr<halvex::host::StreamHost> client);
  // Drops the host's entry whatever its key; whether there was one.
  bool remove(const std::string& host);

 private:
  struct Entry {
    std::optional<std::string> identity_key;
    std::shared_ptr<halvex::host::StreamHost> client;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orvane::stream
