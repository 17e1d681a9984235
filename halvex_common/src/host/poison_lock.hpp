#pragma once
// Locks that remember a failure: a guard that is unwound by an exception marks its lock poisoned,
// and from then on every attempt to take the lock is refused, so that no later caller works on
// state that a failed update may have left half-written.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace halvex::host {

namespace detail {
// Marks the flag when the holder unwinds with an exception that was not in flight when the lock
// was taken.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept : flag_(other.flag_), exceptions_(other.exceptions_) {
    other.flag_ = nullptr;
  }
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : lock_(m.mutex_), poison_(m.poisoned_) {}
    Guard(Guard&&) noexcept = default;

   private:
    // Declared so that the flag is set before the mutex is released.
    std::unique_lock<std::mutex> lock_;
    detail::PoisonOnUnwind poison_;
  };

  // Waits for the lock; nothing when the lock is poisoned.
  std::optional<Guard> lock() {
    std::optional<Guard> guard;
    guard.emplace(*this);
    if (poisoned_.load()) return std::nullopt;
    return guard;
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

class PoisonSharedMutex {
 public:
  class ReadGuard {
   public:
    explicit ReadGuard(PoisonSharedMutex& m) : lock_(m.mutex_), poison_(m.poisoned_) {}
    ReadGuard(ReadGuard&&) noexcept = default;

   private:
    std::shared_lock<std::shared_mutex> lock_;
    detail::PoisonOnUnwind poison_;
  };
  class WriteGuard {
   public:
    explicit WriteGuard(PoisonSharedMutex& m) : lock_(m.mutex_), poison_(m.poisoned_) {}
    WriteGuard(WriteGuard&&) noexcept = default;

   private:
    std::unique_lock<std::shared_mutex> lock_;
    detail::PoisonOnUnwind poison_;
  };

  std::optional<ReadGuard> read() {
    std::optional<ReadGuard> guard;
    guard.emplace(*this);
    if (poisoned_.load()) return std::nullopt;
    return guard;
  }
  std::optional<WriteGuard> write() {
    std::optional<WriteGuard> guard;
    guard.emplace(*this);
    if (poisoned_.load()) return std::nullopt;
    return guard;
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace halvex::host
