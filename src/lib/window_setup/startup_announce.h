#pragma once
// The one announcement of the start-up status to the page.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace orvane::window_setup {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, truncated.
std::uint64_t elapsed_ms(Clock::time_point since);

// Emits "app:startup" with the snapshot (a failed send is dropped) and logs "açılış adımları bitti".
void announce_startup(shell::AppHandle& app, Clock::time_point started_at, const std::function<nlohmann::json()>& snapshot);

}  // namespace orvane::window_setup
