#pragma once
#include <string_view>

namespace orvane::shell::gtk {

// An event name is made of letters and digits (any script) and the characters "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

}  // namespace orvane::shell::gtk
