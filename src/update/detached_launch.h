#pragma once
// Starting a program that outlives this process: it runs in a session of its own, is not our child,
// and inherits none of our files besides /dev/null as its standard streams.

#include <filesystem>
#include <string>
#include <vector>

#include "base/expected.h"

namespace orvane::update {

// Success once the program has been executed; the system's error text when it could not be.
base::Expected<void, std::string> launch_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments);

}  // namespace orvane::update
