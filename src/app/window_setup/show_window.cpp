#include "app/window_setup/show_window.h"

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

}  // namespace orvane::window_setup
