/*
 * Brings the main window forward from another thread: a job is posted to the main thread, and the
 * caller waits for the promise that the job fulfils. The results of the window requests are
 * ignored, so a true answer means that the job ran in time, not that the window exists or took the
 * focus.
 */
#include "app/window_setup/show_window.h"

#include "app/window_setup/show_job.h"
#include "logging/log.h"

namespace orvane::window_setup {

void show_main_window(shell::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  (void)app.emit("app:shown", nullptr);
}

std::function<void()> show_main_window_and_ack(std::shared_ptr<shell::AppHandle> app,
                                               std::shared_ptr<std::promise<void>> ack) {
  return [app = std::move(app), ack = std::move(ack)] {
    show_main_window(*app);
    try {
      ack->set_value();
    } catch (const std::future_error&) {
      // Already acknowledged; nothing waits for a second one.
    }
  };
}

bool bring_main_window_forward(std::shared_ptr<shell::AppHandle> app, std::string_view log_target,
                               std::chrono::milliseconds limit) {
  // The job ends up with the only reference to the promise, so destroying it unrun ends the wait
  // early.
  auto ack = std::make_shared<std::promise<void>>();
  auto shown = ack->get_future();
  // The handle is moved into the job within the call below, so the shell is reached through a
  // reference taken first.
  auto& shell = *app;
  if (auto posted = shell.post_to_main_thread(show_main_window_and_ack(std::move(app), std::move(ack)));
      !posted.has_value()) {
    logging::debug(log_target, "pencere öne alınamadı", {{"error", posted.error().message}});
    return false;
  }
  // A job the shell dropped unrun breaks its promise: that too is a missing acknowledgement.
  if (shown.wait_for(limit) != std::future_status::ready || [&] {
        try {
          shown.get();
          return false;
        } catch (const std::future_error&) {
          return true;
        }
      }()) {
    logging::debug(log_target, "pencere gösterme onayı gelmedi");
    return false;
  }
  return true;
}

}  // namespace orvane::window_setup
