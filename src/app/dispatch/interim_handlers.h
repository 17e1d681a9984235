#pragma once
// Bodies for the streaming, presentation and desktop services until they are built. What needs none
// of them is carried out for real (the stream phase before any stream, the host-audio byte, the input
// scope, the overlay slot); everything else answers "not in this version" (the not-available text),
// so the page gets a clear refusal instead of a silent success.

#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch {

// "bu işlev bu sürümde henüz yok: <command>"
std::string not_available_text(std::string_view command);

std::shared_ptr<StreamCommands> make_interim_stream();
std::shared_ptr<PresentationCommands> make_interim_presentation();
std::shared_ptr<DesktopCommands> make_interim_desktop();

}  // namespace orvane::dispatch
