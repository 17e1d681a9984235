#pragma once
// The content-security policies of the embedded page. Release builds send the production policy with
// every HTML answer; development builds send the development policy, which also lets the page reach a
// stand-in service on any host. Either way the page's script hashes are added to `script-src`.

#include <span>
#include <string>
#include <string_view>

namespace orvane::page {

// The production policy as configured, without hashes.
std::string_view production_policy();

#ifdef ORVANE_DEV_BUILD
std::string_view development_policy();
#endif

// The policy that this build sends with HTML answers.
std::string_view served_policy();

// The policy of the card checkout's frame document: the provider's script, frames and hosts, nothing else
// (not the page's files, not the command scheme).
std::string_view checkout_policy();

// `policy` with `hashes` appended to its `script-src` directive (added as a directive when absent).
std::string with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace orvane::page
