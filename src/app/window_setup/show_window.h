#pragma once
// Bringing the main window to the front and telling the page ("app:shown").

#include <future>
#include <memory>

#include "shell/app_handle.h"

namespace orvane::window_setup {

// Un-minimises, shows and focuses window "main" (a failed request does not stop the next one), then
// emits "app:shown". Nothing happens when the window does not exist. Any thread.
void show_main_window(shell::AppHandle& app);

// The main-thread job that shows the window and then acknowledges; a waiter that has given up is no
// error. Post it with post_to_main_thread.
std::function<void()> show_main_window_and_ack(std::shared_ptr<shell::AppHandle> app,
                                               std::shared_ptr<std::promise<void>> ack);

}  // namespace orvane::window_setup
