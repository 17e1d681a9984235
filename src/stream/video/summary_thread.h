#pragma once
// Logs the stream's metrics summary every 5 seconds until stopped ("orvane-video-summary").

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/expected.h"
#include "stream/metrics/stream_metrics.h"

namespace orvane::stream::video {

class SummaryThread {
 public:
  // Starts the detached thread; the error is the system's text when it cannot start.
  static base::Expected<std::shared_ptr<SummaryThread>, std::string> start(std::shared_ptr<StreamMetrics> metrics);
  // Ends the thread within its wait; it then releases its metrics handle.
  void stop();

 private:
  void run(std::shared_ptr<StreamMetrics> metrics);
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace orvane::stream::video
