#pragma once
// The program's tests take their temporary folders and scoped environment variables from the shared
// test-support library.

#include <filesystem>

#include "test_support/temp_dir.h"

namespace orvane::testing {

using test_support::ScopedEnv;
using test_support::TempDir;

inline unsigned file_mode(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace orvane::testing
