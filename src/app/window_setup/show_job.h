#pragma once
// The job that bringing the main window forward posts to the main thread.

#include <functional>
#include <future>
#include <memory>

#include "shell/app_handle.h"

namespace orvane::window_setup {

// The main-thread job that shows the window and then acknowledges; a waiter that has given up is no
// error. Post it with post_to_main_thread.
std::function<void()> show_main_window_and_ack(std::shared_ptr<shell::AppHandle> app,
                                               std::shared_ptr<std::promise<void>> ack);

}  // namespace orvane::window_setup
