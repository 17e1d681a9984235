#pragma once
// The logging layer's errors.

#include "base/error_list.h"
#include "base/expected.h"

namespace orvane::logging {

#define ORVANE_LOGGING_ERROR_LIST(X) X(PipelineAlreadyInstalled, "günlük düzeni zaten kurulu")
BASE_DEFINE_ERROR_LIST(LoggingError, ORVANE_LOGGING_ERROR_LIST)

}  // namespace orvane::logging
