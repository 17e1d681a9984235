#pragma once
// Conversions from JSON values to the types of command arguments. A refusal carries the reader's
// reason in the wording the page already knows from the shell ("invalid type: string \"x\", expected
// u8", "missing field `host`"); the dispatcher wraps it with the key and the command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_result.h"
#include "app/dispatch/records.h"

namespace orvane::dispatch::json_reader {

// How deeply the page's arguments may nest (the argument object counts as one level). Deeper values
// are refused before anything walks them recursively, which would run out of stack.
inline constexpr std::size_t kMaxNesting = 512;

// Whether arrays and objects nest more than `levels` deep in the value (a scalar nests 0 deep).
// Walks without recursion, so any depth is safe to ask about.
bool nests_deeper_than(const nlohmann::json& value, std::size_t levels);

// How a value shows in a refusal: "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"a\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

CommandResult<std::string> text(const nlohmann::json& value);
CommandResult<bool> boolean(const nlohmann::json& value);
CommandResult<double> number(const nlohmann::json& value);
CommandResult<std::uint8_t> u8(const nlohmann::json& value);
CommandResult<std::uint16_t> u16(const nlohmann::json& value);
CommandResult<std::uint32_t> u32(const nlohmann::json& value);
CommandResult<std::int32_t> i32(const nlohmann::json& value);
CommandResult<std::vector<std::string>> texts(const nlohmann::json& value);

CommandResult<StreamTarget> stream_target(const nlohmann::json& value);
CommandResult<SurfaceRect> surface_rect(const nlohmann::json& value);
CommandResult<Bootstrap> bootstrap(const nlohmann::json& value);
CommandResult<TrayLease> tray_lease(const nlohmann::json& value);
CommandResult<std::vector<TrayLease>> tray_leases(const nlohmann::json& value);
CommandResult<TrayLabels> tray_labels(const nlohmann::json& value);

}  // namespace orvane::dispatch::json_reader
