#pragma once
// The permission bits of a file or folder, for tests that check what the program created.

#include <filesystem>

namespace orvane::testing {

inline unsigned file_mode(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace orvane::testing
