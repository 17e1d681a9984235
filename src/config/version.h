#pragma once
// The application version, fixed at build time.

#include <string_view>

namespace orvane::config {

// Semantic-version text, for example "0.1.84" or "0.1.84-dev.1".
std::string_view app_version_text();

// Development builds carry "-dev." in their version; only they honour the test switches.
bool is_dev_version(std::string_view version);
inline bool is_dev_build() {
  return is_dev_version(app_version_text());
}

}  // namespace orvane::config
