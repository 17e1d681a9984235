#pragma once
// The process-wide slot of the application handle, filled once by the main window's set-up;
// empty before that. Report announcements reach the page through it.

#include <memory>

#include "shell/app_handle.h"

namespace orvane::reporting {

// Only the first call keeps its handle.
void keep_app_handle(std::shared_ptr<shell::AppHandle> app);

// Emits "client-report-queued" (payload null) when the slot holds a handle; otherwise, or when
// emitting fails, nothing happens.
void notify_report_queued();

}  // namespace orvane::reporting
