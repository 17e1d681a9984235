// A windowless stand-in for the desktop shell, linked into a test build of the program so that
// process tests can drive start-up, the show signal and the exit paths without a display.
// Protocol on standard output: "ready" once set up, "shown" for each show request answered, and
// "emit <event> <payload>" for each event sent to the page.
// Signals: SIGUSR1 starts the orderly shutdown; SIGUSR2 logs a warning (target "stream").
// With ORVANE_STANDIN_SHELL=hang the event loop ignores exit requests.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/exit/exit.h"
#include "app/shell_launch.h"
#include "instance/single_instance.h"
#include "logging/log.h"
#include "reporting/app_handle_slot.h"
#include "startup/progress.h"

namespace orvane::shell {
struct ShellContext {};
}  // namespace orvane::shell

namespace orvane::app {
namespace {

std::mutex g_out_mutex;

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

class StandinApp : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    print_line("emit " + std::string(event) + " " + payload.dump());
    return {};
  }
  shell::ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    job();
    return {};
  }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override { exit_requested.store(true); }

  std::atomic<bool> exit_requested{false};
};

}  // namespace

std::shared_ptr<const shell::ShellContext> generate_context() {
  return std::make_shared<const shell::ShellContext>();
}

shell::ShellError run_shell(std::shared_ptr<const shell::ShellContext>, ShellLaunch launch) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto app = std::make_shared<StandinApp>();
  reporting::keep_app_handle(app);
  if (launch.handoff.instance.show_signal) {
    // As the program's shell does: an instance that is closing neither shows nor answers.
    instance::start_show_signal_listener(std::move(*launch.handoff.instance.show_signal), [] {
      if (exit::shutdown_started()) return false;
      print_line("shown");
      return true;
    });
  }
  startup::announce_startup(*app, *launch.state->try_get<startup::Progress>(), launch.handoff.started_at);
  print_line("ready");

  const char* mode = std::getenv("ORVANE_STANDIN_SHELL");
  const bool hang = mode != nullptr && std::string(mode) == "hang";
  for (;;) {
    timespec slice{0, 50 * 1000 * 1000};
    const int sig = sigtimedwait(&set, nullptr, &slice);
    if (sig == SIGUSR1) exit::shutdown(app);
    if (sig == SIGUSR2) logging::warn("stream", "deneme uyarısı");
    if (app->exit_requested.load() && !hang) exit::handle_run_event(*app, exit::RunEvent::Exit);
  }
}

}  // namespace orvane::app
