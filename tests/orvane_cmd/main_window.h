#pragma once
// orvane-cmd's windowed mode: a real GTK main window as the program's, without the web view, for
// the stream's surfaces to sit in.

#include "shell/app_handle.h"

namespace orvane::cmd {

// Main thread: initialises GTK and shows the main window ("Orvane", 1154 x 900), realized. The
// error is GTK's or the X server's.
shell::ShellResult<shell::X11Window> open_main_window();

// Main thread: key presses the main window received (a web view in its place would have seen them).
int main_window_key_presses();

}  // namespace orvane::cmd
