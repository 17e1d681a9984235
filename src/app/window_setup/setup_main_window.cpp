/*
 * Applies title and frame to the main window, then starts the parts that depend on the shell, in a
 * fixed order. A refused title or frame request is logged and passed over. An error from the
 * stream manager is returned at once, before the listener, the tray and the announcement are
 * started.
 */
#include "app/window_setup/setup_main_window.h"

#include <thread>

#include "app/window_setup/frame_removal.h"
#include "app/window_setup/show_window.h"
#include "app/window_setup/window_log.h"
#include "logging/log.h"
#include "monitors/window_fit.h"

namespace orvane::window_setup {
namespace {

// The development title: "Orvane v" + version.
std::string dev_title(const std::string& version) {
  return "Orvane v" + version;
}

}  // namespace

shell::ShellResult<void> setup_main_window(const std::shared_ptr<shell::AppHandle>& app, MainWindowSetup setup) {
  if (setup.keep_app_handle) setup.keep_app_handle(app);

  std::optional<std::string> title;
  if (setup.dev_api) title = dev_title(setup.version);
  const bool remove_frame = should_remove_frame(setup.env);

  if (auto window = app->window("main")) {
    if (title) {
      if (auto r = window->set_title(*title); !r.has_value()) {
        log::warn("orvane_desktop_lib", "pencere başlığı yazılamadı: " + r.error().message);
      }
    }
    if (remove_frame) {
      if (auto r = window->set_decorations(false); !r.has_value()) {
        log::warn("orvane_desktop_lib", "pencere süslemeleri kaldırılamadı: " + r.error().message);
      }
    } else {
      monitors::fit_window_to_work_area(*window);
    }
    if (setup.install_session_end_hook) setup.install_session_end_hook(*window);
  }

  if (setup.create_stream_manager) {
    if (auto made = setup.create_stream_manager(app); !made.has_value()) return made;
  }
  if (setup.start_show_listener) {
    // The callback waits for a job on the main thread, so the listener has to call it from another
    // thread.
    setup.start_show_listener(app, [](const std::shared_ptr<shell::AppHandle>& a) {
      return bring_main_window_forward(a, logging::targets::kInstance);
    });
  }
  // The badge stands in for the title bar: it is given only when the frame comes off and there is
  // a development title.
  if (setup.setup_tray) setup.setup_tray(app, remove_frame ? title : std::nullopt);

  log::info("startup", "pencere hazır",
            setup.elapsed_ms ? std::optional<std::uint64_t>(setup.elapsed_ms()) : std::nullopt);

  if (setup.announce_startup) {
    // The detached thread owns a copy of the handle and the moved callback, so it needs nothing
    // from this call once it returns.
    std::thread([app, announce = std::move(setup.announce_startup)] { announce(*app); }).detach();
  }
  return {};
}

}  // namespace orvane::window_setup
