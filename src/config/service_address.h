#pragma once
// The service API base address built into the program, and the page's bootstrap check of the
// address it discovered.

#include <optional>
#include <string>
#include <string_view>

#include "config/config_errors.h"

namespace orvane::config {

// The built-in base ("https://" and the API host, no trailing "/"). Development builds use the
// environment variable ORVANE_API_BASE instead when it holds an http or https address.
std::string built_in_api_base();
// The same rule for a given version and environment value (testable without the process state).
std::string api_base_for(std::string_view version, const char* env_value);

// The lower-case host of an address, or none.
std::optional<std::string> url_host(std::string_view address);

// Whether the built-in API host is a development host (".dev." in it, "localhost", "127.0.0.1").
bool is_dev_api();
bool is_dev_api_base(std::string_view api_base);

// bootstrap_apply: succeeds (and logs) when the discovered address has the built-in host.
base::Expected<void, ConfigError> apply_bootstrap(std::string_view discovered_api_base_url);
base::Expected<void, ConfigError> apply_bootstrap_against(std::string_view built_in,
                                                          std::string_view discovered_api_base_url);

}  // namespace orvane::config
