#pragma once
// Waiting for a host's HTTP port: a rented machine is often still booting or restarting its
// streaming software when the page asks for a stream, so the first request waits, for a bounded
// time, until the port accepts a TCP connection.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

inline constexpr std::chrono::milliseconds kProbeLimit{45'000};
inline constexpr std::chrono::milliseconds kProbeCadence{250};
inline constexpr std::chrono::milliseconds kAttemptConnectLimit{2'000};
inline constexpr std::chrono::milliseconds kSessionEndReachLimit{2'250};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// How a probe passes time between attempts: the real clock, or a simulated one in tests.
class ProbePacer {
 public:
  virtual ~ProbePacer() = default;
  virtual std::uint64_t now_ms() const = 0;
  // Waits on `cv` (its mutex held through `lock`) until ready() holds or the moment due_ms has come.
  // settled() holds when no attempt is still out, so that nothing can arrive without a new one.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t due_ms,
                    const std::function<bool()>& ready, const std::function<bool()>& settled) = 0;
};

// The steady clock of the process.
ProbePacer& real_pacer();

// Simulated time for tests: a wait lasts until every attempt has reported, then the clock jumps to
// the due moment when nothing ready arrived.
class SimulatedPacer final : public ProbePacer {
 public:
  explicit SimulatedPacer(base::ManualClock& clock) : clock_(clock) {}
  std::uint64_t now_ms() const override { return clock_.now_ms(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t due_ms,
            const std::function<bool()>& ready, const std::function<bool()>& settled) override;

 private:
  base::ManualClock& clock_;
};

}  // namespace orvane::stream
