#pragma once
// SDL's audio subsystem is started only on the main thread; the thread that opens an output asks
// for it there and waits a bounded time for the answer.

#include <functional>

namespace orvane::stream::audio {

// Queues a job for the main thread's loop (running it at once when called there); answers whether
// the loop took it. A job that is dropped unrun must be destroyed, never kept.
using MainThreadPoster = std::function<bool(std::function<void()> job)>;

// The presenter installs the poster when it starts; until then no output can start its subsystem.
void set_main_thread_poster(MainThreadPoster poster);

}  // namespace orvane::stream::audio
