#pragma once
// The time limits of one HTTP transfer, watched against a clock so that tests can move time.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::update {

// Zero turns a limit off.
struct TransferLimits {
  std::uint64_t first_byte_ms = 0;         // connection and first body byte
  std::uint64_t total_ms = 0;              // the whole transfer
  std::uint64_t slow_window_ms = 0;        // abort when a window this long brings fewer bytes than ...
  std::uint64_t min_bytes_per_second = 0;  // ... this rate
};

// The release check: the whole request within 5 s.
inline constexpr TransferLimits kCheckLimits{0, 5'000, 0, 0};
// The installer download: 5 s to the first byte, at least 1 KiB/s over any 30 s, 15 min in all.
inline constexpr TransferLimits kDownloadLimits{5'000, 15 * 60 * 1'000, 30'000, 1'024};

class TransferWatch {
 public:
  TransferWatch(const TransferLimits& limits, std::uint64_t start_ms);
  // Called with the time and the body bytes received so far; the reason to abort, or none.
  std::optional<std::string> check(std::uint64_t now_ms, std::uint64_t received);

 private:
  TransferLimits limits_;
  std::uint64_t start_ms_;
  std::uint64_t window_start_ms_;
  std::uint64_t window_start_bytes_ = 0;
};

}  // namespace orvane::update
