#pragma once
// The single-instance lock taken in a given folder, with a given wait.

#include <chrono>
#include <filesystem>

#include "base/clock.h"
#include "instance/single_instance.h"

namespace orvane::instance {

// acquire_single_instance in `instance_dir`, waiting up to `wait` on `clock` for the other instance.
InstanceOutcome acquire_single_instance_in(const std::filesystem::path& instance_dir,
                                           std::chrono::milliseconds wait = kLockWait,
                                           const base::Clock& clock = base::steady_clock());

}  // namespace orvane::instance
