#pragma once
// The panic hook that logging's start-up installs, and the place text of a panic.

#include <source_location>
#include <string>

namespace orvane::logging {

// Makes std::terminate a panic whose message is the escaping exception's text ("(metinsiz)"
// when it carries none).
void install_panic_hook();

// "file:line:column" with the file relative to the source tree.
std::string panic_place(const std::source_location& where);

}  // namespace orvane::logging
