#pragma once
// Work for the GLib main thread. The thread that creates this object is the main thread; it keeps the
// default main context acquired for as long as the object lives, so a job posted from any other thread
// is always queued (never run inline on the poster's thread), while a job posted from the main thread
// runs at once inside the call.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/app_handle.h"

namespace orvane::shell::gtk {

class MainThread {
 public:
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs the job inline on the main thread, else queues it in order. Fails once `close` was called.
  ShellResult<void> post(std::function<void()> job);

  // The event loop takes no more work; queued jobs that have not run are dropped.
  void close();

  // Gives up the main context once the loop has ended (main thread only).
  void release();

 private:
  struct State {
    std::mutex mutex;
    bool open = true;
  };
  std::thread::id id_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool acquired_ = false;
};

// Runs `fn` on the main thread and waits (at most `timeout_ms`) for its value.
template <typename T>
ShellResult<T> call_on_main(MainThread& main, std::function<ShellResult<T>()> fn, int timeout_ms = 5000);

}  // namespace orvane::shell::gtk

#include "shell/gtk/main_thread_call.h"
