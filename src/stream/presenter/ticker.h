#pragma once
// The presenter's ticker: asks for a tick every 4 ms, so the presenter also runs when no pictures
// arrive (the hold's black screen, the surface commands). It ends once the main thread's loop no
// longer accepts jobs.
//
// Where the main loop has timers, the ticker is one of them: a tick asked for on the main thread
// runs at once, and no thread wakes every 4 ms only to wake the main thread in turn (each wake
// costs as much as the tick's own work). Elsewhere a thread of its own sleeps between steps.

#include <chrono>
#include <functional>

#include "stream/presenter/tick_gate.h"

namespace orvane::stream::presenter {

inline constexpr std::chrono::milliseconds kTickerPeriod{4};

// Runs `step` on the main thread every `period` for as long as it answers true; false when no
// such timer can be set.
using MainThreadRepeat = std::function<bool(std::chrono::milliseconds period, std::function<bool()> step)>;

// One period's work: asks for a tick; false (and the ticker ends) when it cannot be posted.
bool ticker_step(TickGate& gate);

// Runs on the calling thread until a tick cannot be posted; `pause` waits one period.
void run_ticker(TickGate& gate, const std::function<void()>& pause);

}  // namespace orvane::stream::presenter
