/*
 * Turns the shell's monitor modes into the page's JSON and a log line. display_monitors reads the
 * modes, and monitor_infos normalises them once, so the log text and the JSON are built from the
 * same values. A failed read is logged and its message returned to the caller.
 */
#include "monitors/monitor_modes.h"

#include <cmath>

#include "logging/log.h"
#include "monitors/monitor_list.h"

namespace orvane::monitors {

namespace {

// A negative size would wrap to a huge unsigned number, so it becomes 0.
std::uint32_t side(int pixels) {
  return pixels > 0 ? static_cast<std::uint32_t>(pixels) : 0;
}

}  // namespace

std::vector<MonitorInfo> monitor_infos(const std::vector<shell::MonitorMode>& modes) {
  std::vector<MonitorInfo> out;
  for (const auto& mode : modes) {
    MonitorInfo info{side(mode.width), side(mode.height), std::nullopt};
    if (mode.refresh_hz && std::isfinite(*mode.refresh_hz)) {
      const double rounded = std::round(*mode.refresh_hz);
      // The test runs on the rounded rate: 143.856 gives 144, while 1.4 gives 1 and counts as
      // unknown. The upper bound keeps the cast within 32 bits.
      if (rounded > 1 && rounded < 1e6) info.refresh_hz = static_cast<std::uint32_t>(rounded);
    }
    out.push_back(info);
  }
  return out;
}

std::string describe_monitor_modes(const std::vector<MonitorInfo>& monitors) {
  std::string out;
  for (const auto& m : monitors) {
    if (!out.empty()) out += ", ";
    out += std::to_string(m.width) + "x" + std::to_string(m.height);
    if (m.refresh_hz) out += "@" + std::to_string(*m.refresh_hz) + "Hz";
  }
  return out;
}

nlohmann::ordered_json to_json(const std::vector<MonitorInfo>& monitors) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& m : monitors) {
    nlohmann::ordered_json one;
    one["width"] = m.width;
    one["height"] = m.height;
    // The key is present even without a rate, as null, so entries keep one shape.
    one["refreshHz"] = m.refresh_hz ? nlohmann::ordered_json(*m.refresh_hz) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(one));
  }
  return out;
}

base::Expected<nlohmann::ordered_json, std::string> display_monitors(shell::Window& window) {
  auto modes = window.monitors();
  if (!modes.has_value()) {
    logging::warn(logging::targets::kStream, "monitörler okunamadı: " + modes.error().message);
    return base::unexpected(modes.error().message);
  }
  const auto monitors = monitor_infos(*modes);
  logging::info(logging::targets::kStream, "monitörler okundu: " + describe_monitor_modes(monitors));
  return to_json(monitors);
}

}  // namespace orvane::monitors
