/*
 * Ends the process by two routes that race. The first call to shutdown starts two detached
 * threads: one asks the shell to exit, the other waits and then ends the process itself. If the
 * shell's loop reaches its Exit event first, handle_run_event ends the process and the waiting
 * thread dies with it.
 */
#include "app/exit/exit.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/process_end.h"
#include "logging/log.h"
#include "logging/panic.h"
#include "reporting/run_marker.h"
#include "startup/started_at.h"

namespace orvane::exit {
namespace {

std::atomic<bool> g_shutdown_started{false};

void shutdown_exit_thread(std::shared_ptr<shell::AppHandle> app, startup::StartedAt started) {
  logging::info(logging::targets::kLib, "kapanış hazır", {{"ms", startup::elapsed_ms(started)}});
  app->request_exit(0);
}

void shutdown_watchdog() {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  logging::warn(logging::targets::kLib, "kapanış süre sınırını aştı; süreç zorla kapatılıyor");
  terminate_now(0);
}

}  // namespace

void shutdown(std::shared_ptr<shell::AppHandle> app) {
  // The exchange tests and sets in one step, so of several simultaneous callers exactly one goes
  // on.
  if (g_shutdown_started.exchange(true)) return;
  const startup::StartedAt started = startup::started_now();
  reporting::clear_run_marker();
  try {
    std::thread(shutdown_exit_thread, std::move(app), started).detach();
    std::thread(shutdown_watchdog).detach();
  } catch (const std::system_error& e) {
    logging::panic(std::string("kapanış iş parçacığı başlatılamadı: ") + e.what());
  }
}

bool shutdown_started() {
  return g_shutdown_started.load();
}

void handle_run_event(shell::AppHandle&, RunEvent event) {
  if (event != RunEvent::Exit) return;
  // Cleared here as well, because the loop can end without shutdown having been called.
  reporting::clear_run_marker();
  terminate_now(0);
}

void terminate_now(int code) {
  base::end_at_once(code);
}

}  // namespace orvane::exit
