/*
 * Takes the process from its arguments to the shell's event loop. program_main first settles the
 * starts that need no window, a report of a failed installation or an option answered at once,
 * before logging or the instance check is touched. Otherwise run goes through its steps in a fixed
 * order, and the instance outcome, the start time and the registered state travel together into
 * run_shell. Failures along that way end in a panic, not in an error code.
 */
#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "app/command_line.h"
#include "app/shell_launch.h"
#include "app/startup_steps.h"
#include "app/startup_switches.h"
#include "base/process_end.h"
#include "config/version.h"
#include "instance/single_instance.h"
#include "logging/log.h"
#include "logging/log_file.h"
#include "logging/panic.h"
#include "logging/utf8.h"
#include "reporting/report_queue.h"
#include "reporting/report_text.h"
#include "reporting/run_marker.h"
#include "startup/started_at.h"

namespace orvane::app {
namespace {

constexpr size_t kContextStackBytes = 8388608;  // 8 MiB

struct ContextJob {
  std::shared_ptr<const shell::ShellContext> context;
  bool failed = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->context = generate_context();
  } catch (...) {
    // An exception leaving a thread's start function would end the process through std::terminate,
    // so it becomes a flag for the joining thread.
    job->failed = true;
  }
  return nullptr;
}

// The generated context is one large value, so it is built on a thread with a large stack; the
// thread is joined at once and start-up stays sequential.
std::shared_ptr<const shell::ShellContext> build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // The thread writes into job on this stack frame, so the join has to come before the function
  // returns; it also makes those writes visible here without a lock.
  const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) logging::panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    // Goes straight to the descriptor because run sets logging up only after the context is built.
    // The array's size counts the terminating zero, which the write leaves out.
    static constexpr char kLine[] = "generated context panicked during creation\n";
    (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    base::end_panicked();
  }
  return job.context;
}

}  // namespace

std::optional<std::string> report_switch_message(const std::vector<std::string_view>& args) {
  if (args.empty() || args[0] != "--report") return std::nullopt;
  if (args.size() >= 2) return std::string(args[1]);
  return std::string("kurulum adımı başarısız");
}

bool test_crash_requested(std::string_view version, const char* env_value) {
  if (!config::is_dev_version(version) || env_value == nullptr || !logging::is_valid_utf8(env_value)) return false;
  // The limit can't be reached, so only the trimming matters: " panic " matches, "panic now" does
  // not.
  return reporting::truncate_text(env_value, std::numeric_limits<size_t>::max()) == "panic";
}

void run() {
  const startup::StartedAt started_at = startup::started_now();
  logging::note_previous_log();
  auto context = build_context_on_large_stack();
  const std::string version(config::app_version_text());
  if (auto installed = begin_logging(version); !installed) {
    logging::panic("günlük düzeni kurulamadı: " + std::string(error_text(installed.error())));
  }

  instance::InstanceOutcome outcome = instance::acquire_single_instance();
  if (outcome.kind == instance::InstanceKind::AlreadyRunning) {
    logging::info(logging::targets::kLib, "uygulama zaten çalışıyor; bu örnek açılmıyor");
    return;
  }

  // A start that finds another instance running has returned above, so this check is not made
  // while that instance is at work.
  reporting::detect_unclean_exit();

  if (test_crash_requested(version, std::getenv("ORVANE_TEST_CRASH"))) {
    logging::panic("ORVANE_TEST_CRASH: deneme paniği");
  }

  auto state = std::make_shared<shell::ManagedState>();
  manage_program_state(*state);
  ShellLaunch launch{SetupHandoff{std::move(outcome), started_at}, std::move(state)};
  const shell::ShellError error = run_shell(std::move(context), std::move(launch));
  logging::panic("GTK uygulaması başlatılamadı: " + error.message);
}

int program_main(int argc, char** argv) {
  std::vector<std::string_view> args;
  // Two arguments are enough for the switch and its message. With `--report a b`, argc is 4 and
  // only `--report` and `a` are kept, so a message of several words must arrive as one argument.
  for (int i = 1; i < argc && i <= 2; ++i) args.emplace_back(argv[i]);
  if (auto message = report_switch_message(args)) {
    reporting::report_install_failure(*message);
    return 0;
  }
  if (auto answer = early_answer(args, config::app_version_text())) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->exit_code;
  }
  run();
  return 0;
}

}  // namespace orvane::app
