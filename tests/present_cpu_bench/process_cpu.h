#pragma once
// CPU time of the program under measure, read from /proc: user and system time of all threads.

namespace orvane::present_bench {

// One process's CPU time so far; negative when unreadable.
double process_cpu_seconds(int pid);

// The CPU time so far of a process and of every process below it (the web view's helpers), as
// far as they still run.
double process_tree_cpu_seconds(int pid);

}  // namespace orvane::present_bench
