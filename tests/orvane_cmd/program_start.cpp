#include "program_start.h"

#include <thread>

#include "app/dispatch/bodies/program_handlers.h"
#include "app/startup_steps.h"
#include "app/presentation/presentation_start.h"
#include "app/exit/exit.h"
#include "config/version.h"
#include "logging/log_file.h"
#include "main_window.h"
#include "reporting/app_handle_slot.h"
#include "reporting/report_queue.h"
#include "reporting/run_marker.h"
#include "startup/progress.h"
#include "startup/started_at.h"
#include "tray/status_notifier.h"
#include "tray/tray_state.h"
#include "app/window_setup/show_window.h"
#include "app/dispatch/bodies/stream_bodies.h"
#include "stream/media/ffmpeg_media.h"

namespace orvane::cmd {

namespace {
startup::StartedAt g_started_at;
}

Started start_program(const std::shared_ptr<HeadlessApp>&) {
  Started started;
  // The program's own order: the previous log first, logging, then the running marker; there is
  // no single instance to take without a desktop shell.
  g_started_at = startup::started_now();
  logging::note_previous_log();
  if (auto logged = app::begin_logging(config::app_version_text()); !logged) {
    started.ok = false;
    started.exit_code = 101;
    return started;
  }
  reporting::detect_unclean_exit();

  started.state = std::make_shared<shell::ManagedState>();
  app::manage_program_state(*started.state);
  started.handlers = dispatch::make_program_handlers();
  return started;
}

void after_setup(const std::shared_ptr<HeadlessApp>& app, const std::shared_ptr<shell::ManagedState>& state,
                 bool windowed) {
  // From here on, queued reports announce themselves to the page.
  reporting::keep_app_handle(app);
  // The tray as the window's set-up makes it, on the session bus when there is one.
  if (auto tray = state->try_get<tray::TrayState>()) {
    tray::TrayActions actions;
    actions.show_main_window = [](shell::AppHandle& a) { window_setup::show_main_window(a); };
    actions.shutdown = [](std::shared_ptr<shell::AppHandle> a) { exit::shutdown(std::move(a)); };
    tray->setup(app, std::move(actions), std::nullopt, tray::status_notifier_factory({}));
  }
  // The window's set-up makes the stream manager; without a window the program does it here. A
  // missing data folder ends the program as it ends the window's start-up.
  auto hooks = windowed ? app::presentation::presenter_hooks() : stream::PresentationHooks{};
  if (auto made = stream::create_stream_manager(app, state, stream::ffmpeg_media_openers(app), std::move(hooks));
      !made) {
    logging::error(logging::targets::kLib, made.error().message);
    exit::terminate_now(1);
  }
  if (windowed) {
    auto window = open_main_window();
    if (!window) {
      logging::error(logging::targets::kLib, window.error().message);
      exit::terminate_now(1);
    }
    app::presentation::start_presentation(app, state->try_get<stream::StreamManager>(), *window);
  }
  if (auto progress = state->try_get<startup::Progress>()) {
    std::thread([app, progress] { startup::announce_startup(*app, *progress, g_started_at); }).detach();
  }
}

int finish_program(const std::shared_ptr<HeadlessApp>& app) {
  // The loop's final exit: the marker goes, and the process ends at once with 0.
  exit::handle_run_event(*app, exit::RunEvent::Exit);
  exit::terminate_now(0);
}

}  // namespace orvane::cmd
