#pragma once
// The bodies of the page's stream commands, which the program's handler set holds.

#include <memory>

#include "app/dispatch/handlers.h"

namespace orvane::stream {

// The stream commands answered by the managed StreamManager.
std::shared_ptr<dispatch::StreamCommands> make_stream_commands();

}  // namespace orvane::stream
