#pragma once
// How often the download reports its progress to the page: at most about once per 150 ms, the first
// chunk always, and the chunk that completes a download of known size always.

#include <cstdint>
#include <optional>

namespace orvane::update {

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

class ProgressPacer {
 public:
  static constexpr std::uint64_t kIntervalMs = 150;

  explicit ProgressPacer(std::uint64_t start_ms) : last_event_ms_(start_ms - kIntervalMs) {}
  // Counts the chunk; the progress to report now, or none.
  std::optional<UpdateProgress> on_chunk(std::uint64_t now_ms, std::uint64_t length,
                                         std::optional<std::uint64_t> total);

 private:
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_event_ms_;
};

}  // namespace orvane::update
