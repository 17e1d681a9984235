#pragma once
// Keeps the last published stream phase and forwards each new one to the page. Shared by the
// stream manager and the connection listeners; callable from any thread.

#include <functional>
#include <mutex>

#include "stream/phase/stream_phase_event.h"

namespace orvane::stream {

// Receives each phase that differs from the one before it (the "stream:phase" emitter).
using PhaseListener = std::function<void(const StreamPhaseEvent&)>;

class StatusNotifier {
 public:
  // The last event starts as idle.
  explicit StatusNotifier(PhaseListener listener);

  // Stores the event and forwards it to the listener, unless it equals the stored one. The listener
  // is called after the lock is released, so two publications on different threads may reach the
  // page in the opposite order of their stores.
  void publish(StreamPhaseEvent event);

  // A copy of the last stored event: the whole body of `stream_phase`.
  StreamPhaseEvent current() const;

 private:
  PhaseListener listener_;
  mutable std::mutex mutex_;
  StreamPhaseEvent last_;
};

}  // namespace orvane::stream
