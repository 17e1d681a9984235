/*
 * Lets another thread wait for a value made on the main thread, through a slot that the job fills.
 * On the main thread fn runs directly, since waiting there would block the loop that has to run
 * the job.
 */
#pragma once
// The body of call_on_main, declared in main_thread.h.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/app_handle.h"
#include "shell/gtk/main_thread.h"

namespace orvane::shell::gtk {

template <typename T>
ShellResult<T> call_on_main(MainThread& main, std::function<ShellResult<T>()> fn, int timeout_ms) {
  if (main.is_current()) return fn();
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<ShellResult<T>> result;
  };
  // Shared with the job, because the caller may time out and leave first. The job is not
  // cancelled: it still runs later and fills a slot nobody reads.
  auto slot = std::make_shared<Slot>();
  auto posted = main.post([slot, fn = std::move(fn)] {
    // Runs outside the lock, so a long fn does not hold up the caller's timeout.
    auto value = fn();
    std::lock_guard lock(slot->mutex);
    slot->result = std::move(value);
    slot->done = true;
    slot->cv.notify_all();
  });
  if (!posted.has_value()) return base::unexpected(posted.error());
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return slot->done; })) {
    return base::unexpected(ShellError{"main thread did not answer in time"});
  }
  return std::move(*slot->result);
}

}  // namespace orvane::shell::gtk
