#pragma once
// The stream presentation's command bodies (surface, full screen, hold, overlay, input scope), as
// the dispatcher reaches them; they drive the process's presenter.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

std::shared_ptr<PresentationCommands> make_presentation_commands();

}  // namespace orvane::dispatch
