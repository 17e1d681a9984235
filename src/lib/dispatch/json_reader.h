#pragma once
// Conversions from JSON values to the types of command arguments. A refusal carries the reader's
// reason in the wording the page already knows from the shell ("invalid type: string \"x\", expected
// u8", "missing field `host`"); the dispatcher wraps it with the key and the command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch/outcome.h"
#include "lib/dispatch/records.h"

namespace orvane::dispatch::json_reader {

// How a value shows in a refusal: "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"a\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, const std::string& expected);

Outcome<std::string> text(const nlohmann::json& value);
Outcome<bool> boolean(const nlohmann::json& value);
Outcome<double> number(const nlohmann::json& value);
Outcome<std::uint8_t> u8(const nlohmann::json& value);
Outcome<std::uint16_t> u16(const nlohmann::json& value);
Outcome<std::uint32_t> u32(const nlohmann::json& value);
Outcome<std::int32_t> i32(const nlohmann::json& value);
Outcome<std::vector<std::string>> texts(const nlohmann::json& value);

Outcome<StreamTarget> stream_target(const nlohmann::json& value);
Outcome<SurfaceRect> surface_rect(const nlohmann::json& value);
Outcome<Bootstrap> bootstrap(const nlohmann::json& value);
Outcome<TrayLease> tray_lease(const nlohmann::json& value);
Outcome<std::vector<TrayLease>> tray_leases(const nlohmann::json& value);
Outcome<TrayLabels> tray_labels(const nlohmann::json& value);

}  // namespace orvane::dispatch::json_reader
