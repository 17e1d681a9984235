#pragma once
// The file steps of the identity store, each failing with the system's error text: private folders,
// files staged under a temporary name and then renamed into place, whole-file reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace orvane::stream::store_files {

// The system's error text of a failed step (strerror of errno), or a fixed text.
template <class T>
using FileResult = base::Expected<T, std::string>;

// Creates the folder and its missing ancestors with mode 0700 and sets the folder itself to 0700.
FileResult<void> ensure_private_folder(const std::filesystem::path& dir);

// Writes the content to a new 0600 file beside `target`, flushed to disk; answers its path. The
// target is not touched.
FileResult<std::filesystem::path> stage_file(const std::filesystem::path& target, std::string_view content);

// Renames a staged file over its target; the staged file is removed when that fails.
FileResult<void> commit_file(const std::filesystem::path& staged, const std::filesystem::path& target);

// Removes a staged file that will not be committed.
void discard_staged(const std::filesystem::path& staged);

// Removes the staged files of `target` that an interrupted write left in its folder.
void remove_stale_staged(const std::filesystem::path& target);

// True when the path names something other than a folder (following links).
bool is_file(const std::filesystem::path& path);

// The whole file as bytes.
FileResult<std::string> read_whole_file(const std::filesystem::path& path);

// Deletes the file; a file that does not exist counts as deleted.
FileResult<void> remove_if_present(const std::filesystem::path& path);

}  // namespace orvane::stream::store_files
