#pragma once
// One running instance per user: the first start holds the instance lock and listens for the show
// signal; a later start signals it and ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/show_signal.h"

namespace orvane::instance {

enum class InstanceKind {
  Primary,         // this process holds the lock (with the show signal when it could be made)
  AlreadyRunning,  // another instance holds it and has been signalled
  NoLock,          // the lock could not be set up; the process runs without it
};

struct InstanceOutcome {
  InstanceKind kind = InstanceKind::NoLock;
  std::optional<platform::ShowSignal> show_signal;  // only for Primary
};

inline constexpr std::chrono::milliseconds kLockWait{8000};

// Takes the lock in the instance folder (platform::instance_dir). When another instance holds it,
// signals that one and waits up to 8000 ms: a healthy instance answers once its window has come
// forward, and this start then ends at once; an instance that is just closing hands the lock over.
InstanceOutcome acquire_single_instance();

// Starts the detached listener thread: for each signal (a burst counts once) logs
// "ikinci örnek engellendi; pencere öne alınıyor" and calls on_show, which answers whether the window
// came forward; only then are the signalling starts told so. The thread ends when the socket fails.
void start_show_signal_listener(platform::ShowSignal signal, std::function<bool()> on_show);

}  // namespace orvane::instance
