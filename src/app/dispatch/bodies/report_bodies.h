#pragma once
// The reporting area's command bodies, as the dispatcher reaches them.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<ReportCommands> make_report_commands();

}  // namespace orvane::dispatch
