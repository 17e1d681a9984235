/*
 * Writes metrics lines to the log on a timer, from a detached thread. The thread's lambda keeps
 * its own shared handles to the object and the metrics, so the owner may drop its handle after
 * stop() without joining. stopped_ is shared under mu_, and wake_ cuts the wait short.
 */
#include "stream/video/summary_thread.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "logging/log.h"

namespace orvane::stream::video {
namespace {

constexpr std::string_view kTarget = "stream.video";
constexpr std::chrono::seconds kEvery{5};
constexpr std::string_view kThreadName = "orvane-video-summary";

}  // namespace

base::Expected<std::shared_ptr<SummaryThread>, std::string> SummaryThread::start(
    std::shared_ptr<StreamMetrics> metrics) {
  auto summary = std::make_shared<SummaryThread>();
  try {
    std::thread([summary, metrics = std::move(metrics)]() mutable {
      // Linux keeps 15 characters of a thread's name: "orvane-video-summary" shows as "orvane-video-su".
      pthread_setname_np(pthread_self(), std::string(kThreadName.substr(0, 15)).c_str());
      summary->run(std::move(metrics));
    }).detach();
  } catch (const std::system_error& e) {
    return base::unexpected(std::string(e.what()));
  }
  return summary;
}

void SummaryThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void SummaryThread::run(std::shared_ptr<StreamMetrics> metrics) {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for answers the predicate: false after five seconds without a stop, which runs the body,
  // and true once stopped_ is set, even if that happened before the first wait.
  while (!wake_.wait_for(lock, kEvery, [this] { return stopped_; })) {
    // The snapshot copies and sorts the rings: only when its line is written.
    const bool info = logging::enabled(logging::Level::Info, kTarget);
    const bool debug = logging::enabled(logging::Level::Debug, kTarget);
    if (!info && !debug) continue;
    // Unlocked while the lines are built, so that stop() does not wait for a snapshot or the log.
    lock.unlock();
    if (info) logging::info(kTarget, "yayın: " + summary_line(metrics->snapshot()));
    if (debug) logging::debug(kTarget, "istemci gecikmesi: " + client_latency_line(metrics->client_latency()));
    lock.lock();
  }
}

}  // namespace orvane::stream::video
