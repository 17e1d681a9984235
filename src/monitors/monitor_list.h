#pragma once
// The monitors as display_monitors reads them from the shell, logs them and answers them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace orvane::monitors {

struct MonitorInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> refresh_hz;  // none when unknown (0 and 1 Hz stand for "the default")
  bool operator==(const MonitorInfo&) const = default;
};

// One MonitorInfo per monitor the shell lists, the rate rounded to whole hertz.
std::vector<MonitorInfo> monitor_infos(const std::vector<shell::MonitorMode>& modes);

// "1920x1080@144Hz, 2560x1440" for the log.
std::string describe_monitor_modes(const std::vector<MonitorInfo>& monitors);

// [{"width", "height", "refreshHz"}...] with the keys in that order.
nlohmann::ordered_json to_json(const std::vector<MonitorInfo>& monitors);

}  // namespace orvane::monitors
