/*
 * Picks the updater's public key from the build or, for development versions, from the
 * environment.
 */
#include "config/updater_key.h"

#include <cstdlib>

#include "config/updater_key_rule.h"
#include "config/version.h"

namespace orvane::config {

namespace {
// Empty text is blank too, since the search finds no character.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}
}  // namespace

std::optional<std::string> updater_public_key_for(std::string_view version, std::string_view built_in,
                                                  const char* env_value) {
  // The value is returned as it stands, with any white space around it.
  if (is_dev_version(version) && env_value != nullptr && !is_blank(env_value)) return std::string(env_value);
  if (is_blank(built_in)) return std::nullopt;
  return std::string(built_in);
}

std::optional<std::string> updater_public_key() {
  return updater_public_key_for(app_version_text(), ORVANE_UPDATER_PUBKEY, std::getenv("ORVANE_UPDATER_PUBKEY"));
}

}  // namespace orvane::config
