#pragma once
// The output's start of SDL's audio subsystem, run on the main thread through the installed poster.

#include <chrono>
#include <functional>
#include <string>

#include "base/expected.h"
#include "stream/audio/main_thread_start.h"

namespace orvane::stream::audio {

enum class StartOutcome { Started, Failed, NoAnswer };

struct StartAnswer {
  StartOutcome outcome = StartOutcome::NoAnswer;
  std::string error;  // SDL's text when Failed
};

// Runs start(restart) on the main thread and waits at most `limit` for its answer. No poster, a
// refused post, a job dropped unrun or a late answer all give NoAnswer.
StartAnswer run_on_main_thread(std::chrono::milliseconds limit, bool restart,
                               std::function<base::Expected<void, std::string>(bool restart)> start);

// Queues job for the main thread without waiting for it; false when no poster is installed or the
// loop refused the job.
bool post_on_main_thread(std::function<void()> job);

}  // namespace orvane::stream::audio
