#pragma once
// The log file's path, its note and its opening, as the sink, the readers and their tests take
// them.

#include <filesystem>
#include <optional>

#include "logging/log_file.h"

namespace orvane::logging {

// Reads the environment each time; none without a data folder.
std::optional<std::filesystem::path> log_file_path();

// The note for one path (what note_previous_log stores).
PreviousLogNote take_log_note(const std::optional<std::filesystem::path>& path);

// Opens the log file for appending (creating the folder 0700 and the file 0600), after rotation.
// -1 when no file can be had.
int open_log_file_at(const std::filesystem::path& path);

}  // namespace orvane::logging
