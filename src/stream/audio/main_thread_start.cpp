/*
 * Passes jobs to the main thread through one process-wide poster guarded by a mutex. The poster is
 * copied under the lock and called after the lock is released, so a job that runs at once can post
 * again without deadlock. The waiting variant gets its result through a promise owned by the job,
 * and a caller that gets no result receives the default answer, NoAnswer.
 */
#include "stream/audio/main_thread_start.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "stream/audio/main_thread_run.h"

namespace orvane::stream::audio {
namespace {

std::mutex poster_mu;
MainThreadPoster& installed_poster() {
  static MainThreadPoster poster;
  return poster;
}

MainThreadPoster current_poster() {
  std::lock_guard<std::mutex> lock(poster_mu);
  return installed_poster();
}

}  // namespace

void set_main_thread_poster(MainThreadPoster poster) {
  std::lock_guard<std::mutex> lock(poster_mu);
  installed_poster() = std::move(poster);
}

bool post_on_main_thread(std::function<void()> job) {
  const MainThreadPoster poster = current_poster();
  return poster && poster(std::move(job));
}

StartAnswer run_on_main_thread(std::chrono::milliseconds limit, bool restart,
                               std::function<base::Expected<void, std::string>(bool restart)> start) {
  const MainThreadPoster poster = current_poster();
  if (!poster) return {};
  // The promise lives with the job: a job destroyed unrun breaks it, which ends the wait at once.
  auto answer = std::make_shared<std::promise<StartAnswer>>();
  std::future<StartAnswer> future = answer->get_future();
  // The promise is moved in, not copied: a reference kept here would hold it alive, and a dropped
  // job would cost the full wait.
  const bool posted = poster([answer = std::move(answer), restart, start = std::move(start)] {
    auto started = start(restart);
    answer->set_value(started ? StartAnswer{StartOutcome::Started, {}}
                              : StartAnswer{StartOutcome::Failed, std::move(started.error())});
  });
  if (!posted) return {};
  // After a timeout the job may still run; it owns the promise, so its late set_value stays valid
  // and goes unread.
  if (future.wait_for(limit) != std::future_status::ready) return {};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return {};  // dropped unrun
  }
}

}  // namespace orvane::stream::audio
