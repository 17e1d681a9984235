/*
 * Runs a job at once on the main thread or queues it on GLib's default context. The open flag is
 * read under the mutex when a job is posted and again when a queued one comes up, so close also
 * stops those already waiting.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace orvane::shell::gtk {

namespace {

template <typename State>
struct Job {
  // Shared, so a job still queued can read the flag after the MainThread object is gone.
  std::shared_ptr<State> state;
  std::function<void()> fn;
};

template <typename State>
gboolean run_job(gpointer data) {
  auto* job = static_cast<Job<State>*>(data);
  // The lock ends before the job runs, because a job may itself post or close and the mutex is not
  // recursive.
  bool open;
  {
    std::lock_guard lock(job->state->mutex);
    open = job->state->open;
  }
  // A job left in the queue when the loop ended belongs to a shell that is gone.
  if (open) job->fn();
  return G_SOURCE_REMOVE;
}

template <typename State>
void drop_job(gpointer data) {
  delete static_cast<Job<State>*>(data);
}

}  // namespace

MainThread::MainThread() : id_(std::this_thread::get_id()) {
  acquired_ = g_main_context_acquire(g_main_context_default());
}

MainThread::~MainThread() {
  close();
  if (is_current()) release();
}

void MainThread::release() {
  if (!acquired_ || !is_current()) return;
  acquired_ = false;
  g_main_context_release(g_main_context_default());
}

ShellResult<void> MainThread::post(std::function<void()> job) {
  if (is_current()) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) return base::unexpected(ShellError{"event loop is gone"});
    }
    job();
    return {};
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->open) return base::unexpected(ShellError{"event loop is gone"});
  // This runs under the lock and relies on the main thread holding the context: run inline,
  // run_job would lock the same mutex again.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_job<State>,
                             new Job<State>{state_, std::move(job)}, drop_job<State>);
  return {};
}

void MainThread::close() {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
}

}  // namespace orvane::shell::gtk
