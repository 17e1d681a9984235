#pragma once
// Start-up of logging: the filter from ORVANE_LOG, the line formatter over the log sink (standard
// error and the log file), the given layer after it, the panic hook, and the line that says where
// the log goes.

#include "logging/logging_errors.h"
#include "logging/pipeline.h"

namespace orvane::logging {

// Once per process; fails when a pipeline is installed already.
base::Expected<void, LoggingError> init_logging(Layer report_layer);

}  // namespace orvane::logging
