#include "app/dispatch/bodies/program_handlers.h"

#include "app/dispatch/bodies/app_bodies.h"
#include "app/dispatch/bodies/presentation_bodies.h"
#include "app/dispatch/bodies/report_bodies.h"
#include "app/dispatch/interim_handlers.h"

namespace orvane::dispatch {

Handlers make_program_handlers() {
  Handlers handlers;
  handlers.app = make_app_commands();
  handlers.stream = make_interim_stream();
  handlers.presentation = make_presentation_commands();
  handlers.reports = make_report_commands();
  handlers.desktop = make_interim_desktop();
  return handlers;
}

}  // namespace orvane::dispatch
