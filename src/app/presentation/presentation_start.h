#pragma once
// The stream's presentation in a program with a main window: the stream manager's stop hooks that
// reach the presenter, and the presenter started on the main window.

#include <memory>

#include "shell/app_handle.h"
#include "stream/manager/stream_manager.h"

namespace orvane::app::presentation {

// What every stop does to the presentation (the full-screen hold, the last picture dropped), and
// where the host's rumble requests wait for the presenter.
stream::PresentationHooks presenter_hooks();

// Main thread: starts the presenter for this manager's stream and attaches it to the main window.
void start_presentation(const std::shared_ptr<shell::AppHandle>& app,
                        const std::shared_ptr<stream::StreamManager>& manager, const shell::X11Window& main_window);

// start_presentation on the shell's main window, stopped again right before that window's X window
// is destroyed: the presenter tears its surfaces down while the window they sit in still exists
// (the X server would refuse their destruction afterwards, and the toolkit ends the process on
// that error).
shell::ShellResult<void> present_in(const std::shared_ptr<shell::AppHandle>& app,
                                    const std::shared_ptr<stream::StreamManager>& manager, shell::Window& main_window);

}  // namespace orvane::app::presentation
