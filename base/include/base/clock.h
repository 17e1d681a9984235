#pragma once
// Time for units driven by timers. Each such unit takes a Clock and reads it, so tests can move a
// ManualClock instead of waiting for the real one.
#include <atomic>
#include <cstdint>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds on a monotonic scale with an arbitrary origin.
  virtual uint64_t now_us() const = 0;
  uint64_t now_ms() const { return now_us() / 1000; }
};

// The process's monotonic clock (std::chrono::steady_clock), for production code.
const Clock& steady_clock();

// A clock that moves only when told; safe to read from other threads while a test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 1'000'000) : now_us_(start_ms * 1000) {}
  uint64_t now_us() const override { return now_us_.load(std::memory_order_acquire); }
  void advance_ms(uint64_t ms) { now_us_.fetch_add(ms * 1000, std::memory_order_acq_rel); }
  void advance_us(uint64_t us) { now_us_.fetch_add(us, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> now_us_;
};

}  // namespace base
