#pragma once
// A start's view of the stop requests: the counter the page's stream_stop raises and its value when
// the start arrived. Every set-up step that can wait gives up once the counter has moved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "cancel_check.hpp"

namespace orvane::stream {

struct StartToken {
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  std::uint64_t value = 0;
  // The manager's stop generation when the start arrived: its stall watch ends at any later stop.
  std::uint64_t generation = 0;

  bool moved() const { return counter && counter->load(std::memory_order_acquire) != value; }
};

inline bool moved(const std::optional<StartToken>& token) {
  return token && token->moved();
}

// The token as the host client and the engine bindings ask it while they wait: true once it moved.
halvex::CancelCheck cancel_check(const std::optional<StartToken>& token);

}  // namespace orvane::stream
