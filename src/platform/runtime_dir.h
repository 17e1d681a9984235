#pragma once
// The folder of the session's runtime files, where the instance lock lives.

#include <filesystem>
#include <optional>

namespace orvane::platform {

// $XDG_RUNTIME_DIR when it is set and absolute.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace orvane::platform
