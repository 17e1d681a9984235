#pragma once
// Managed state: the values the shell keeps for the life of the process and hands to command bodies
// by type (the stream manager, the tray state, the pending update, the start-up progress).
// Values are added while the shell is built and during the main window's set-up; command bodies read
// them from any thread, so the container is lock-guarded. A type is managed at most once.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace orvane::shell {

class ManagedState {
 public:
  // Keeps the value under its type. Answers false (and keeps the earlier value) when the type is
  // already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The value managed under this type, or null when none is.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool has() const {
    return try_get<T>() != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvane::shell
