#pragma once
// The monitors' sizes and current refresh rates for the page (display_monitors).

#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "shell/app_handle.h"

namespace orvane::monitors {

// Reads the monitors through the window and logs them ("monitörler okundu: ..." or
// "monitörler okunamadı: ..."); the shell's error text on failure.
base::Expected<nlohmann::ordered_json, std::string> display_monitors(shell::Window& window);

}  // namespace orvane::monitors
