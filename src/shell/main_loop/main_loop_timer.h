#pragma once
// A repeating timer of the GLib default main context, the loop that the program's main thread
// runs. Its steps run on the main thread between the loop's other work, so a periodic job needs no
// thread of its own that wakes, and wakes the main thread in turn, every period.

#include <chrono>
#include <functional>

namespace orvane::shell {

// Any thread. Runs `step` on the thread that iterates the default main context, first one period
// from now and then one period after each step ends, for as long as it answers true.
void repeat_on_default_context(std::chrono::milliseconds period, std::function<bool()> step);

}  // namespace orvane::shell
