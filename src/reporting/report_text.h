#pragma once
// Text rules of client reports: cutting by characters, scrubbing addresses and user names, and
// the digit mask used to fold repeats. Texts are UTF-8; lengths count Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::reporting {

// White space removed at both ends, then the first `limit` characters.
std::string truncate_text(std::string_view text, size_t limit);
// The first n characters.
std::string take_chars(std::string_view text, size_t n);

// Addresses with a scheme become "<url>", IPv4 and IPv6 addresses "<ip>", and the folder name
// after "/home/", "C:\Users\" or "c:\users\" becomes "…".
std::string scrub_report_text(std::string_view text);

// Every run of ASCII digits becomes one "#".
std::string mask_digit_runs(std::string_view text);

}  // namespace orvane::reporting
