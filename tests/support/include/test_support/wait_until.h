#pragma once
// Waiting in tests of real threads, sockets and processes for something another party does.
#include <chrono>
#include <functional>

namespace test_support {

// Asks `condition` every `step` until it holds or `limit` has passed, and once more at the limit
// (so that what happened during the last pause still counts); answers whether it holds.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(5));

}  // namespace test_support
