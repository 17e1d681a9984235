#pragma once
// The dispatcher's refusals of a call before any body runs.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::dispatch {

std::string unknown_command_text(std::string_view command);
// The answer to a command whose body this program was built without:
// "bu işlev bu sürümde henüz yok: <command>".
std::string not_available_text(std::string_view command);

// The refusal of arguments that nest deeper than json_reader::kMaxNesting: it names the key whose
// value is too deep ("args" when the arguments are not an object). None when they pass.
std::optional<std::string> nesting_refusal(std::string_view command, const nlohmann::json& args);

}  // namespace orvane::dispatch
