#pragma once
// The start-up's reading of the report switch and of the development test crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

// The message of the "--report" switch when the first argument is exactly "--report": the second
// argument unchanged, or "kurulum adımı başarısız". None when the program starts normally.
std::optional<std::string> report_switch_message(const std::vector<std::string_view>& args_after_path);

// Whether the development test crash is asked for: a version with "-dev." and ORVANE_TEST_CRASH
// being "panic" apart from white space around it.
bool test_crash_requested(std::string_view version, const char* env_value);

}  // namespace orvane::app
