#pragma once
// Cuts a folder's or file's access down to the current user.

#include <filesystem>

namespace orvane::platform {

// A folder becomes 0700, a file 0600. Symbolic links are left alone (never followed), as are
// paths owned by another user. Best effort: failures change nothing and are not reported.
void lock_down_folder(const std::filesystem::path& path);

}  // namespace orvane::platform
