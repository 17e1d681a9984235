/*
 * Decides, from the time and byte count its caller passes in, whether a transfer has run too long,
 * started too late or become too slow. It reads no clock itself.
 */
#include "update/transfer_watch.h"

namespace orvane::update {

namespace {
std::string seconds(std::uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " sn";
  return std::to_string(ms) + " ms";
}
}  // namespace

// The first speed window opens with the transfer, so time spent connecting counts towards it.
TransferWatch::TransferWatch(const TransferLimits& limits, std::uint64_t start_ms)
    : limits_(limits), start_ms_(start_ms), window_start_ms_(start_ms) {}

std::optional<std::string> TransferWatch::check(std::uint64_t now_ms, std::uint64_t received) {
  const std::uint64_t elapsed = now_ms - start_ms_;
  if (limits_.total_ms != 0 && elapsed >= limits_.total_ms) {
    return "istek " + seconds(limits_.total_ms) + " içinde tamamlanmadı";
  }
  if (limits_.first_byte_ms != 0 && received == 0 && elapsed >= limits_.first_byte_ms) {
    return "ilk bayt " + seconds(limits_.first_byte_ms) + " içinde gelmedi";
  }
  if (limits_.slow_window_ms != 0 && now_ms - window_start_ms_ >= limits_.slow_window_ms) {
    // With 1,024 bytes per second and a window of exactly 30,000 ms, 30,720 bytes are wanted. A
    // late call stretches the window, and the wanted amount grows with it.
    const std::uint64_t wanted = limits_.min_bytes_per_second * (now_ms - window_start_ms_) / 1000;
    if (received - window_start_bytes_ < wanted) {
      return "indirme " + seconds(limits_.slow_window_ms) + " boyunca saniyede " +
             std::to_string(limits_.min_bytes_per_second) + " bayttan yavaş kaldı";
    }
    window_start_ms_ = now_ms;
    window_start_bytes_ = received;
  }
  return std::nullopt;
}

}  // namespace orvane::update
