#pragma once
// A start's view of the stop requests: the counter the page's stream_stop raises and its value when
// the start arrived. Every set-up step that can wait gives up once the counter has moved.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"

namespace orvane::stream {

struct StartToken {
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  std::uint64_t value = 0;

  bool moved() const { return counter && counter->load(std::memory_order_acquire) != value; }
};

inline bool moved(const std::optional<StartToken>& token) {
  return token && token->moved();
}

// "kurulum bırakıldı" when the token has moved.
base::Expected<void, std::string> check_cancelled(const std::optional<StartToken>& token);

}  // namespace orvane::stream
