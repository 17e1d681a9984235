#pragma once
// The command bodies, one interface per area of the program that owns the work. The dispatcher reads
// and checks the page's arguments, then calls exactly one method here. Every method answers a
// CommandResult, so that a body can refuse with a text the page shows.
//
// Threads: methods of synchronous commands run on the main thread. For asynchronous commands the
// `begin_*` method runs on a task worker (the stream start and stop: on the calling thread, in the
// order the page sent them); the BlockingWork it returns runs on the blocking pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_result.h"
#include "app/dispatch/records.h"
#include "shell/app_handle.h"
#include "shell/managed_state.h"

namespace orvane::dispatch {

// What a body may reach besides its page arguments: the app handle, the managed state (stream manager,
// tray state, pending update, start-up progress, by type) and the window of the calling web view
// (null when there is none, as in the headless test program).
struct CallContext {
  std::shared_ptr<shell::AppHandle> app;
  std::shared_ptr<shell::ManagedState> state;
  std::shared_ptr<shell::Window> window;
};

// The second stage of a command whose work blocks: either an answer known at once (a refusal that
// needs no blocking work), or the work to run on the blocking pool.
template <typename T>
struct BlockingWork {
  std::optional<CommandResult<T>> immediate;
  std::function<CommandResult<T>()> work;

  static BlockingWork now(CommandResult<T> answer) { return BlockingWork{std::move(answer), {}}; }
  static BlockingWork later(std::function<CommandResult<T>()> work) {
    return BlockingWork{std::nullopt, std::move(work)};
  }
};

// The application: exit, service address, bootstrap, start-up status.
class AppCommands {
 public:
  virtual ~AppCommands() = default;
  // Starts the orderly shutdown and returns at once (later calls do nothing).
  virtual void start_shutdown(const CallContext& ctx) = 0;
  // The built-in service API base address.
  virtual std::string api_base() = 0;
  virtual CommandResult<void> apply_bootstrap(const Bootstrap& discovered) = 0;
  // StartupStatus as JSON.
  virtual nlohmann::ordered_json startup_status(const CallContext& ctx) = 0;
};

// The stream session (the managed StreamManager).
class StreamCommands {
 public:
  virtual ~StreamCommands() = default;
  // Called in call order: takes the start token now; the work waits for the stream to be live.
  virtual BlockingWork<void> begin_start(const CallContext& ctx, StreamTarget target) = 0;
  // Called in call order: raises the stop-request counter now; the work stops the stream.
  virtual BlockingWork<void> begin_stop(const CallContext& ctx, bool end_session, std::optional<std::string> host) = 0;
  virtual CommandResult<nlohmann::ordered_json> phase(const CallContext& ctx) = 0;    // StreamPhaseEvent
  virtual CommandResult<nlohmann::ordered_json> metrics(const CallContext& ctx) = 0;  // MetricsSnapshot
  virtual CommandResult<void> forget_session(const CallContext& ctx, const std::string& host) = 0;
  virtual CommandResult<void> forget_host(const CallContext& ctx, const std::string& host,
                                          const std::optional<std::string>& identity_key) = 0;
  virtual CommandResult<void> set_audio(const CallContext& ctx, double volume, bool muted) = 0;
  // "present", "absent" or "unknown".
  virtual CommandResult<std::string> host_audio(const CallContext& ctx) = 0;
};

// The stream's presentation: the surface, full screen, overlay and input scope.
class PresentationCommands {
 public:
  virtual ~PresentationCommands() = default;
  virtual CommandResult<void> place_surface(const CallContext& ctx, const SurfaceRect& rect, bool visible) = 0;
  virtual CommandResult<void> hide_surface(const CallContext& ctx, const std::optional<std::string>& reason,
                                           std::optional<bool> covered) = 0;
  virtual CommandResult<bool> set_fullscreen(const CallContext& ctx, bool active) = 0;
  virtual CommandResult<bool> hold_fullscreen(const CallContext& ctx) = 0;
  // None removes the overlay.
  virtual CommandResult<void> set_overlay(const CallContext& ctx, std::optional<Overlay> overlay) = 0;
  virtual CommandResult<void> set_input_scope(const CallContext& ctx, const std::string& scope) = 0;
  // A window gained the input focus: place the surface again over it.
  virtual void replace_surface_on_window_event(const CallContext& ctx) = 0;
};

// Reporting: the page's log line, the log bundle, the install id and the report queue.
class ReportCommands {
 public:
  virtual ~ReportCommands() = default;
  virtual CommandResult<void> log_client_line(const std::string& level, const std::string& message) = 0;
  virtual CommandResult<nlohmann::ordered_json> log_bundle() = 0;  // LogBundle
  virtual CommandResult<std::string> client_install_id() = 0;
  // PendingReports: {installId, platform, reports}, the install id read before the queue.
  virtual CommandResult<nlohmann::ordered_json> pending_client_reports() = 0;
  virtual CommandResult<void> ack_client_reports(const std::vector<std::string>& ids) = 0;
};

// The tray and the updater.
class TrayUpdateCommands {
 public:
  virtual ~TrayUpdateCommands() = default;
  virtual CommandResult<void> tray_sync(const CallContext& ctx, std::vector<TrayLease> leases, TrayLabels labels) = 0;
  virtual CommandResult<bool> tray_active(const CallContext& ctx) = 0;
  virtual CommandResult<void> tray_quit_ack(const CallContext& ctx) = 0;
  // UpdateOffer or null.
  virtual CommandResult<nlohmann::ordered_json> update_check(const CallContext& ctx) = 0;
  virtual BlockingWork<void> begin_update_install(const CallContext& ctx) = 0;
};

// The other desktop services: session store, sign-in, payment, monitors.
class DesktopCommands {
 public:
  virtual ~DesktopCommands() = default;
  virtual BlockingWork<std::optional<std::string>> begin_session_get(const CallContext& ctx) = 0;
  virtual BlockingWork<void> begin_session_set(const CallContext& ctx, std::string value) = 0;
  virtual BlockingWork<void> begin_session_clear(const CallContext& ctx) = 0;
  virtual BlockingWork<bool> begin_oauth_open(const CallContext& ctx, std::string auth_url) = 0;
  virtual BlockingWork<void> begin_oauth_finish(const CallContext& ctx, std::optional<std::string> window_title) = 0;
  virtual CommandResult<std::uint16_t> oauth_confirm_listen(const CallContext& ctx) = 0;
  virtual CommandResult<void> oauth_confirm_expect(const CallContext& ctx, const std::string& state) = 0;
  virtual CommandResult<std::optional<std::string>> oauth_confirm_take(const CallContext& ctx,
                                                                       const std::string& state) = 0;
  virtual CommandResult<void> oauth_confirm_stop(const CallContext& ctx) = 0;
  virtual CommandResult<void> payment_tls_prepare(const CallContext& ctx) = 0;
  virtual BlockingWork<void> begin_open_payment_page(const CallContext& ctx, std::string url) = 0;
  // List of MonitorInfo.
  virtual CommandResult<nlohmann::ordered_json> display_monitors(const CallContext& ctx) = 0;
};

// The bodies the dispatcher routes to. A null member is answered with the not-available text.
struct Handlers {
  std::shared_ptr<AppCommands> app;
  std::shared_ptr<StreamCommands> stream;
  std::shared_ptr<PresentationCommands> presentation;
  std::shared_ptr<ReportCommands> reports;
  std::shared_ptr<DesktopCommands> desktop;
  std::shared_ptr<TrayUpdateCommands> tray_update;
};

}  // namespace orvane::dispatch
