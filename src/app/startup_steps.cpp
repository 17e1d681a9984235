/*
 * Prepares what has to exist before the shell does: the log with its report layer, and the shared
 * objects that later steps look up in the managed state by their type.
 */
#include "app/startup_steps.h"

#include <memory>

#include "logging/glib_records/glib_records.h"
#include "logging/host_records/host_records.h"
#include "report_rules/report_layer.h"
#include "reporting/report_queue.h"
#include "startup/progress.h"
#include "tray/tray_state.h"
#include "update/update_record.h"

namespace orvane::app {

base::Expected<void, logging::LoggingError> begin_logging(std::string_view version) {
  reporting::set_app_version(version);
  // An error leaves here, before the two forwarders are connected to a log that was not set up.
  ORVANE_TRY(logging::init_logging(report_rules::report_layer_on_event));
  logging::forward_host_records();
  logging::forward_glib_records();
  return {};
}

void manage_program_state(shell::ManagedState& state) {
  state.manage(std::make_shared<startup::Progress>());
  state.manage(std::make_shared<update::PendingUpdate>());
  state.manage(std::make_shared<tray::TrayState>());
}

}  // namespace orvane::app
