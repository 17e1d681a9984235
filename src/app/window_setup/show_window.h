#pragma once
// Bringing the main window to the front and telling the page ("app:shown").

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "shell/app_handle.h"

namespace orvane::window_setup {

// Un-minimises, shows and focuses window "main" (a failed request does not stop the next one), then
// emits "app:shown". Nothing happens when the window does not exist. Any thread.
void show_main_window(shell::AppHandle& app);

// Has the main thread run show_main_window and waits at most `limit` for it; answers whether it ran in
// time. A failed post and a late main thread are only logged (debug lines under `log_target`); the job
// still runs when the main thread gets to it. Never on the main thread itself: it would wait for its
// own job.
bool bring_main_window_forward(std::shared_ptr<shell::AppHandle> app, std::string_view log_target,
                               std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace orvane::window_setup
