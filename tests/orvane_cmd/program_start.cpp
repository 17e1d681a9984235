#include "program_start.h"

#include <unistd.h>

#include "lib/dispatch/bodies/report_bodies.h"
#include "lib/dispatch/interim_handlers.h"
#include "logging/init.h"
#include "logging/log_file.h"
#include "report_rules/report_layer.h"
#include "reporting/app_handle_slot.h"
#include "reporting/report_queue.h"
#include "reporting/run_marker.h"

namespace orvane::cmd {

Started start_program(const std::shared_ptr<HeadlessApp>&) {
  Started started;
  // The program's own order: the previous log first, the version, logging with the report layer,
  // then the running marker.
  logging::note_previous_log();
  reporting::set_app_version(ORVANE_CMD_VERSION);
  if (auto logged = logging::init_logging(&report_rules::report_layer_on_event); !logged.ok()) {
    started.ok = false;
    started.exit_code = 101;
    return started;
  }
  reporting::detect_unclean_exit();

  started.state = std::make_shared<shell::ManagedState>();
  started.handlers.stream = dispatch::make_interim_stream();
  started.handlers.presentation = dispatch::make_interim_presentation();
  started.handlers.reports = dispatch::make_report_commands();
  started.handlers.desktop = dispatch::make_interim_desktop();
  return started;
}

void after_setup(const std::shared_ptr<HeadlessApp>& app) {
  // From here on, queued reports announce themselves to the page.
  reporting::keep_app_handle(app);
}

int finish_program(int) {
  // The loop's final exit: the marker goes, and the process ends at once with 0.
  reporting::clear_run_marker();
  _exit(0);
}

}  // namespace orvane::cmd
