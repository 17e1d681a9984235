#pragma once
// The program's own command handling and stream presentation on the test harness's shell, as the
// program's start-up and window set-up put them together: its managed state, its whole handler set
// behind the real dispatcher (with the focus hook), the stream manager with the FFmpeg decoders, and
// the presenter attached to the main window; for a process of its own, also the program's log,
// running marker and final exit. Every command the page sends is recorded by name.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatch/dispatcher.h"
#include "shell/gtk/shell.h"

namespace orvane::road {

class ProgramParts {
 public:
  // For a process that begins and ends as the program does. Before the shell is built: the
  // program's start order up to its running marker (the previous log noted, the version, logging
  // with the report layer, the marker); false when logging cannot start.
  static bool begin_as_the_program();
  // The shell's run events as the program answers them: the final exit ends the process with 0.
  static void answer_run_event(shell::AppHandle& app, const shell::gtk::RunEvent& event);

  // Before the shell's loop runs.
  void install(shell::gtk::Shell& shell);
  // Main thread, once the main window exists: the stream manager and its presenter on that window.
  shell::ShellResult<void> start_stream_presentation(const std::shared_ptr<shell::AppHandle>& app);
  // How often the page has sent this command so far.
  int count(const std::string& command) const;

 private:
  std::shared_ptr<shell::ManagedState> state_;
  std::shared_ptr<dispatch::Dispatcher> dispatcher_;
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

}  // namespace orvane::road
