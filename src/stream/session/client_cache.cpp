/*
 * One mutex guards the map in each method, so starts and stops on different threads can share the
 * cache. lookup hands out a shared pointer, so a client in use survives the removal or replacement
 * of its entry.
 */
#include "stream/session/client_cache.h"

namespace orvane::stream {

std::shared_ptr<halvex::host::StreamHost> ClientCache::lookup(const std::string& host,
                                                              const std::optional<std::string>& identity_key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(host);
  // A different key counts as a miss but leaves the entry in place until insert or remove changes
  // it.
  if (it == entries_.end() || it->second.identity_key != identity_key) return nullptr;
  return it->second.client;
}

void ClientCache::insert(const std::string& host, const std::optional<std::string>& identity_key,
                         std::shared_ptr<halvex::host::StreamHost> client) {
  std::lock_guard lock(mutex_);
  entries_[host] = Entry{identity_key, std::move(client)};
}

bool ClientCache::remove(const std::string& host) {
  std::lock_guard lock(mutex_);
  return entries_.erase(host) > 0;
}

}  // namespace orvane::stream
