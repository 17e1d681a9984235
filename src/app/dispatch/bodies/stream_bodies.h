#pragma once
// The StreamManager's creation during the main window's set-up, as the managed state that the
// page's stream commands answer through.

#include <memory>

#include "app/dispatch/handlers.h"
#include "shell/app_handle.h"
#include "shell/managed_state.h"
#include "stream/manager/stream_manager.h"

namespace orvane::stream {

// Builds the manager on the application's identity folder with the given media and registers it as
// managed state; fails when the desktop has no application-data folder. `presentation` is what
// every stop does to the presenter (nothing in a program without one).
shell::ShellResult<void> create_stream_manager(const std::shared_ptr<shell::AppHandle>& app,
                                               const std::shared_ptr<shell::ManagedState>& state, MediaOpeners media,
                                               PresentationHooks presentation = {});

}  // namespace orvane::stream
