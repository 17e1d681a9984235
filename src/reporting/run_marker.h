#pragma once
// The running marker <data folder>/running: written at every start of the primary instance and
// deleted by every orderly exit, so that a marker found at start-up means the previous run did
// not end in order.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::reporting {

struct Marker {
  std::optional<std::string> version;
  std::optional<std::string> started_at;
};

// Lenient: unreadable or unparsable content is a marker with neither key.
Marker parse_marker(const std::string& text);

// Once at start-up, after logging and the instance lock: turns a marker left by the previous
// run into a report (or marks that run's panic report to go with the log), then writes this
// run's marker. Never fails the caller.
void detect_unclean_exit();

// Deletes the marker; safe from any thread, any number of times.
void clear_run_marker();

}  // namespace orvane::reporting
