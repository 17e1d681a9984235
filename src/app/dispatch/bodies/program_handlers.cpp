/*
 * Builds the dispatcher's handler table, one slot for each program area, from that area's factory.
 * A further area needs its slot filled here as well.
 */
#include "app/dispatch/bodies/program_handlers.h"

#include "app/dispatch/bodies/app_bodies.h"
#include "app/dispatch/bodies/desktop_bodies.h"
#include "app/dispatch/bodies/presentation_bodies.h"
#include "app/dispatch/bodies/report_bodies.h"
#include "app/dispatch/bodies/stream_bodies.h"
#include "app/dispatch/bodies/stream_command_bodies.h"
#include "app/dispatch/bodies/tray_update_bodies.h"

namespace orvane::dispatch {

Handlers make_program_handlers() {
  Handlers handlers;
  handlers.app = make_app_commands();
  // Qualified because this factory is declared in orvane::stream, not in the dispatcher's
  // namespace.
  handlers.stream = stream::make_stream_commands();
  handlers.presentation = make_presentation_commands();
  handlers.reports = make_report_commands();
  handlers.desktop = make_desktop_commands();
  handlers.tray_update = make_tray_update_commands();
  return handlers;
}

}  // namespace orvane::dispatch
