#pragma once
// The program's own command handling and stream presentation on the test harness's shell, as the
// program's start-up and window set-up put them together: its managed state, its whole handler set
// behind the real dispatcher (with the focus hook), the stream manager with the FFmpeg decoders, and
// the presenter attached to the main window. Every command the page sends is recorded by name.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatch/dispatcher.h"
#include "shell/gtk/shell.h"

namespace orvane::road {

class ProgramParts {
 public:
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
