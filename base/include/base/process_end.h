#pragma once
// The program's ways to end other than returning from main, one for each kind: a failure it cannot
// handle ends through base::fatal (base/fatal.h, an abort), a panic through end_panicked, and an
// orderly end that must not wait for anything through end_at_once. None of them unwinds, runs
// exit handlers or flushes stdio.

namespace base {

// The exit code of a panic.
inline constexpr int kPanicExitCode = 101;

// Ends the process with the panic's exit code. Whoever panics has logged and reported it first.
[[noreturn]] void end_panicked() noexcept;

// Ends the process at once with the code: 0 for an orderly end whose clean-up is already done, or a
// forked child's code before or instead of its exec. Safe between fork and exec.
[[noreturn]] void end_at_once(int code) noexcept;

}  // namespace base
