#pragma once
// The scrubbing of control characters from the page's log lines.

#include <string>
#include <string_view>

namespace orvane::reporting {

// Control characters (C0 but the tab, DEL, C1) become U+FFFD, so the text can neither drive a
// terminal nor hide what a log line says; invalid UTF-8 becomes U+FFFD as well.
std::string replace_control_characters(std::string_view text);

}  // namespace orvane::reporting
