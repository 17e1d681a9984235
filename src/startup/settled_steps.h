#pragma once
// Whether the start-up's steps have all come to an end.

#include <vector>

#include "startup/progress.h"

namespace orvane::startup {

// True when no step is pending or running.
bool all_settled(const std::vector<StartupStep>& steps);

}  // namespace orvane::startup
