/*
 * Decides whether this start runs as the primary instance, runs without a lock, or gives way to an
 * instance that already holds the lock. The folder is prepared before the lock file is opened in
 * it, and the show request is sent only after the first try finds the lock taken. From then on a
 * loop alternates between listening for the answer and trying the lock again. The primary's side
 * is the listener thread, whose answers end that loop in the other process.
 */
#include "instance/single_instance.h"

#include <thread>

#include "instance/instance_folder_lock.h"
#include "logging/log.h"
#include "platform/instance_lock.h"

namespace orvane::instance {
namespace {

using logging::targets::kInstance;
using logging::targets::kShowSignal;

InstanceOutcome no_lock(const std::string& cause) {
  logging::warn(kInstance, "tek örnek kilidi kurulamadı", {{"error", cause}});
  return InstanceOutcome{InstanceKind::NoLock, std::nullopt};
}

// Called only once the lock is held. A show signal that cannot be made costs just the signal: the
// outcome is still Primary, so callers must check `show_signal` before using it.
InstanceOutcome primary(const std::filesystem::path& dir) {
  auto signal = platform::ShowSignal::create(dir);
  if (!signal) {
    logging::warn(kShowSignal, "pencereyi öne alma sinyali kurulamadı", {{"error", to_string(signal.error())}});
    return InstanceOutcome{InstanceKind::Primary, std::nullopt};
  }
  return InstanceOutcome{InstanceKind::Primary, std::move(signal.value())};
}

}  // namespace

InstanceOutcome acquire_single_instance() {
  return acquire_single_instance_in(platform::instance_dir());
}

InstanceOutcome acquire_single_instance_in(const std::filesystem::path& instance_dir, std::chrono::milliseconds wait,
                                           const base::Clock& clock) {
  auto dir = platform::prepare_instance_dir(instance_dir);
  if (!dir) return no_lock(to_string(dir.error()));
  auto lock = platform::InstanceLockFile::open(dir.value());
  if (!lock) return no_lock(to_string(lock.error()));

  auto state = lock.value().try_lock();
  if (!state) return no_lock(to_string(state.error()));
  if (state.value() == platform::LockState::Acquired) {
    lock.value().hold_forever();
    return primary(dir.value());
  }

  // Between the looks at the lock this start listens for the answer; without a request (nobody
  // listens) it only waits.
  auto request = platform::ShowRequest::send(dir.value());
  constexpr std::chrono::milliseconds kSlice{50};
  // The deadline is read from `clock`, while the slices pass in real time. With the default 8000
  // ms and slices of 50 ms, that is at most about 160 looks at the lock. A wait of zero skips the
  // loop.
  const uint64_t deadline_ms = clock.now_ms() + static_cast<uint64_t>(wait.count());
  while (clock.now_ms() < deadline_ms) {
    if (!request) {
      std::this_thread::sleep_for(kSlice);
    } else if (request.value().answered(kSlice)) {
      break;
    }
    state = lock.value().try_lock();
    // A failed try here ends as AlreadyRunning, not NoLock, because the first try did find a
    // holder.
    if (!state) break;
    if (state.value() == platform::LockState::Acquired) {
      lock.value().hold_forever();
      logging::info(kInstance, "önceki örnek kapanıyordu; kilit devralındı");
      return primary(dir.value());
    }
  }
  return InstanceOutcome{InstanceKind::AlreadyRunning, std::nullopt};
}

void start_show_signal_listener(platform::ShowSignal signal, std::function<bool()> on_show) {
  std::thread([signal = std::move(signal), on_show = std::move(on_show)]() mutable {
    while (auto requests = signal.wait()) {
      logging::info(kInstance, "ikinci örnek engellendi; pencere öne alınıyor");
      // An empty or false `on_show` sends no answer, so the other start keeps waiting until its
      // deadline or until it gets the lock.
      if (on_show && on_show()) signal.answer(*requests);
    }
  }).detach();
}

}  // namespace orvane::instance
