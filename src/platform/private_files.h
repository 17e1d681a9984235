#pragma once
// Files and folders that only the current user may read: folders are made 0700 and files 0600
// from their first byte, never widened and narrowed afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Creates the folder and every missing ancestor with mode 0700. True when the folder exists
// afterwards (also when it already existed).
bool ensure_private_dir(const std::filesystem::path& dir);

// Replaces the file atomically: a 0600 temporary file in the same folder is written, flushed to
// disk and renamed over the target. The folder is created (0700) when missing. False on failure;
// the old file is then unchanged. Temporary files of the target that a killed write left behind
// (older than ten minutes) are removed first.
bool write_file_atomic(const std::filesystem::path& path, std::string_view content);

// The whole file as bytes; none when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Deletes the file; false when it did not exist or could not be deleted.
bool remove_file(const std::filesystem::path& path);

// Opens the file for appending, creating it with mode 0600 when missing. -1 on failure.
int open_append_private(const std::filesystem::path& path);

}  // namespace orvane::platform
