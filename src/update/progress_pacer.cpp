/*
 * Adds up chunk lengths and lets a report through once the interval has passed or the known total
 * is reached.
 */
#include "update/progress_pacer.h"

namespace orvane::update {

std::optional<UpdateProgress> ProgressPacer::on_chunk(std::uint64_t now_ms, std::uint64_t length,
                                                      std::optional<std::uint64_t> total) {
  downloaded_ += length;
  // Unsigned wrap-around cancels out: start 100 stores 100 - 150, and 100 minus that is 150.
  const bool due = now_ms - last_event_ms_ >= kIntervalMs;
  const bool complete = total.has_value() && downloaded_ >= *total;
  if (!due && !complete) return std::nullopt;
  last_event_ms_ = now_ms;
  return UpdateProgress{downloaded_, total};
}

}  // namespace orvane::update
