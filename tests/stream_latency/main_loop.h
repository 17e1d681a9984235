#pragma once
// The benchmark's stand-in for the shell's main loop: jobs posted from any thread run in order on
// the thread that runs the loop, as the presenter's ticks do in the program.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvane::bench {

class MainLoop {
 public:
  // Any thread; false once the loop is closed (the job is then dropped unrun).
  bool post(std::function<void()> job);
  // Runs posted jobs until `until`.
  void run_until(std::chrono::steady_clock::time_point until);
  // Drops what is queued and refuses further jobs.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
};

}  // namespace orvane::bench
