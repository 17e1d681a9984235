#pragma once
// What the start-up benchmark watches from outside a program: its top-level window on the X server
// and the resident memory of its processes.
#include <sys/types.h>

#include <cstdint>

typedef struct _XDisplay Display;

namespace orvane::startup_bench {

// The viewable top-level window whose _NET_WM_PID is `pid`, or 0.
unsigned long find_window(Display* display, pid_t pid);

// Whether the window's picture holds more than one colour: the page has painted something (before
// that the window shows one flat background).
bool window_painted(Display* display, unsigned long window);

// Resident memory of `pid` and every process below it, in KiB.
std::uint64_t tree_resident_kib(pid_t pid);

}  // namespace orvane::startup_bench
