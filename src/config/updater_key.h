#pragma once
// The public key that downloaded installers are verified against: standard base64 of a minisign
// public-key file. Release builds carry only the key fixed at configure time.

#include <optional>
#include <string>

namespace orvane::config {

// The key in use. Development builds take ORVANE_UPDATER_PUBKEY from the environment instead when it
// holds text, so tests can sign installers with a key of their own. None when no key is configured.
std::optional<std::string> updater_public_key();

}  // namespace orvane::config
