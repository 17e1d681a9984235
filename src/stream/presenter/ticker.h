#pragma once
// The presenter's ticker: asks for a tick every 4 ms, so the presenter also runs when no pictures
// arrive (the hold's black screen, the surface commands). It ends once the main thread's loop no
// longer accepts jobs.

#include <chrono>
#include <functional>

#include "stream/presenter/tick_gate.h"

namespace orvane::stream::presenter {

inline constexpr std::chrono::milliseconds kTickerPeriod{4};

// Runs on the calling thread until a tick cannot be posted; `pause` waits one period.
void run_ticker(TickGate& gate, const std::function<void()>& pause);

}  // namespace orvane::stream::presenter
