/*
 * Puts the program's startup steps, command handling and stream presentation together around a
 * shell, and counts the commands that pass through. The shell's state is taken over in install and
 * used again when the presentation starts, so install must come first. The counts are shared
 * between the command handler and count() under one mutex.
 */
#include "program_parts.h"

#include "app/command_bridge/command_bridge.h"
#include "app/dispatch/bodies/program_handlers.h"
#include "app/exit/exit.h"
#include "app/presentation/presentation_start.h"
#include "app/startup_steps.h"
#include "config/version.h"
#include "logging/log_file.h"
#include "reporting/report_queue.h"
#include "reporting/run_marker.h"
#include "app/dispatch/bodies/stream_bodies.h"
#include "stream/media/ffmpeg_media.h"

namespace orvane::road {

bool ProgramParts::begin_as_the_program() {
  logging::note_previous_log();
  if (!app::begin_logging(config::app_version_text())) return false;
  reporting::detect_unclean_exit();
  return true;
}

// Only the Exit event is passed on; the other kinds are dropped here.
void ProgramParts::answer_run_event(shell::AppHandle& app, const shell::gtk::RunEvent& event) {
  if (event.kind == shell::gtk::RunEventKind::Exit) exit::handle_run_event(app, exit::RunEvent::Exit);
}

void ProgramParts::install(shell::gtk::Shell& shell) {
  state_ = shell.state();
  app::manage_program_state(*state_);
  dispatcher_ = std::make_shared<dispatch::Dispatcher>(shell.handle(), state_, std::make_shared<dispatch::Runtime>(),
                                                       dispatch::make_program_handlers());
  // The handler captures this, so the object must outlive the handler's use by the shell.
  shell.set_command_handler(
      [this, inner = command_bridge::command_handler_for(dispatcher_)](shell::gtk::Command call, auto reply) {
        {
          // The name is counted before the call is moved away, and the lock ends before the inner
          // handler runs, so a command that itself reads a count can't deadlock.
          std::lock_guard lock(mutex_);
          ++counts_[call.name];
        }
        inner(std::move(call), std::move(reply));
      });
  shell.set_focus_hook(command_bridge::focus_hook_for(dispatcher_));
}

shell::ShellResult<void> ProgramParts::start_stream_presentation(const std::shared_ptr<shell::AppHandle>& app) {
  // The manager has to be created first: the last line looks it up in the same state.
  ORVANE_TRY(stream::create_stream_manager(app, state_, stream::ffmpeg_media_openers(app),
                                           app::presentation::presenter_hooks()));
  auto window = app->window("main");
  if (!window) return base::unexpected(shell::ShellError{"no main window"});
  return app::presentation::present_in(app, state_->try_get<stream::StreamManager>(), *window);
}

int ProgramParts::count(const std::string& command) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(command);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace orvane::road
