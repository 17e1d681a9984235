#pragma once
// The updater key's rule for a given version, built-in key and environment value.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::config {

// updater_public_key's rule: a development version takes an environment value that is not blank
// instead of the built-in key; none when the key to use is blank.
std::optional<std::string> updater_public_key_for(std::string_view version, std::string_view built_in,
                                                  const char* env_value);

}  // namespace orvane::config
