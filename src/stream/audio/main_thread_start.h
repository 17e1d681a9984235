#pragma once
// SDL's audio subsystem is started only on the main thread; the thread that opens an output asks
// for it there and waits a bounded time for the answer.

#include <chrono>
#include <functional>
#include <string>

#include "base/expected.h"

namespace orvane::stream::audio {

// Queues a job for the main thread's loop (running it at once when called there); answers whether
// the loop took it. A job that is dropped unrun must be destroyed, never kept.
using MainThreadPoster = std::function<bool(std::function<void()> job)>;

// The presenter installs the poster when it starts; until then no output can start its subsystem.
void set_main_thread_poster(MainThreadPoster poster);

enum class StartOutcome { Started, Failed, NoAnswer };

struct StartAnswer {
  StartOutcome outcome = StartOutcome::NoAnswer;
  std::string error;  // SDL's text when Failed
};

// Runs start(restart) on the main thread and waits at most `limit` for its answer. No poster, a
// refused post, a job dropped unrun or a late answer all give NoAnswer.
StartAnswer run_on_main_thread(std::chrono::milliseconds limit, bool restart,
                               std::function<base::Expected<void, std::string>(bool restart)> start);

}  // namespace orvane::stream::audio
