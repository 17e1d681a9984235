#pragma once
// Reads the JSON text of a command's arguments. JSON lets an object give a key more than once and a
// plain reader keeps the last value, so a call could pass a reader one value while a log or a check
// of it saw another. Here such a key keeps no value at all: it holds a mark that no JSON text can
// produce, and the argument readers refuse it where they come to it. Keys a command never reads stay
// as harmless as any other key it ignores.

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::shell {

// The parsed value, or a discarded value (is_discarded()) when the text is not JSON.
nlohmann::json parse_arguments(std::string_view text);

// Whether the value is the mark of a key its object gave more than once.
bool is_repeated_key(const nlohmann::json& value);

}  // namespace orvane::shell
