#pragma once
// Work that another thread may call off (a request to the host, a stream start): the check is asked
// at every wait, at least once a tenth of a second, and true ends the work at once.
#include <chrono>
#include <functional>

namespace halvex {

using CancelCheck = std::function<bool()>;

inline constexpr std::chrono::milliseconds kCancelCheckInterval{100};

}  // namespace halvex
