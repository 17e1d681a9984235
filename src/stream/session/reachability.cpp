/*
 * Finds out whether a host's HTTP port accepts TCP connections. Each attempt runs on a detached
 * thread and leaves its result in a Reports object shared with the prober, which waits on it
 * through a ProbePacer, so real and simulated time share the same probing code. probe_host starts
 * attempts until one connects, while reachable_once makes a single one and leaves checking the
 * host text to its caller.
 */
#include "stream/session/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "logging/log.h"
#include "stream/session/address_text.h"
#include "stream/session/host_check.h"
#include "stream/session/host_probe.h"

namespace orvane::stream {

namespace {

class RealPacer final : public ProbePacer {
 public:
  std::uint64_t now_ms() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t due_ms,
            const std::function<bool()>& ready, const std::function<bool()>&) override {
    const auto now = now_ms();
    // The subtraction below is unsigned: a moment already past would wrap round to an enormous
    // wait.
    if (due_ms <= now) return;
    // The wait releases the mutex, without which no attempt could report. The settled condition
    // goes unused here, as a refused attempt still has to let the cadence pass.
    cv.wait_for(lock, std::chrono::milliseconds(due_ms - now), ready);
  }
};

// The reports of one probe's attempts; every attempt holds it until it has reported.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  // Raised before an attempt's thread starts and lowered by that thread, so zero means that every
  // attempt begun has reported.
  unsigned outstanding = 0;
  // Never set back to false, so a later refused attempt cannot hide an earlier success.
  bool connected = false;
};

bool connect_within(const SocketAddress& address, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and poll can apply the limit in place of the
  // system's own, much longer one.
  const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A socket becomes ready when the connection fails as well as when it succeeds, so SO_ERROR
    // has to tell the two apart. A timeout leaves ok false.
    if (poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  close(fd);
  return ok;
}

// Starts one attempt on a thread of its own; it is never waited for.
void start_attempt(const std::shared_ptr<Reports>& reports, const SocketAddress& address) {
  {
    // Counted before the thread exists; otherwise a waiter could see zero outstanding and take the
    // attempt as finished before it began.
    std::lock_guard lock(reports->mutex);
    ++reports->outstanding;
  }
  // Both captures are copies: the prober may have returned while this thread is still connecting,
  // and the shared pointer keeps the mutex and condition variable alive until then.
  std::thread([reports, address] {
    const bool ok = connect_within(address, kAttemptConnectLimit);
    std::lock_guard lock(reports->mutex);
    --reports->outstanding;
    if (ok) reports->connected = true;
    reports->changed.notify_all();
  }).detach();
}

}  // namespace

ProbePacer& real_pacer() {
  static RealPacer pacer;
  return pacer;
}

void SimulatedPacer::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t due_ms,
                          const std::function<bool()>& ready, const std::function<bool()>& settled) {
  // This part blocks in real time, since the attempts use real sockets; only the time after it is
  // simulated. An attempt started at 1000 with its due moment at 1250 moves the clock by 250 when
  // it is refused, and not at all when it connects.
  cv.wait(lock, [&] { return ready() || settled(); });
  if (!ready() && clock_.now_ms() < due_ms) clock_.advance_ms(due_ms - clock_.now_ms());
}

base::Expected<SocketAddress, StartError> resolve_host(const StreamTarget& target) {
  const std::string port = std::to_string(target.http_port());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return start_failure(StartErrorKind::Unresolvable, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  // The address is copied into a sockaddr_storage, so a longer one is refused before the memcpy.
  if (found == nullptr || found->ai_addrlen > sizeof(sockaddr_storage))
    return start_failure(StartErrorKind::Unresolvable, host_port_text(target.host, target.http_port()));
  SocketAddress address;
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  return address;
}

base::Expected<ProbeOutcome, StartError> probe_host(const StreamTarget& target, const std::optional<StartToken>& token,
                                                    ProbePacer& pacer) {
  ORVANE_TRY(check_host_text(target.host));
  const SocketAddress address = ORVANE_TRY(resolve_host(target));
  const std::uint64_t start = pacer.now_ms();
  const std::uint64_t deadline = start + static_cast<std::uint64_t>(kProbeLimit.count());
  auto reports = std::make_shared<Reports>();
  ProbeOutcome outcome;
  // Attempts overlap: one may take 2000 ms and a new one starts every 250 ms, so about eight can
  // be out at once. With exact waits the last starts at 44,750 ms, as number 180. A stop is
  // noticed at the top of the next round.
  for (;;) {
    if (moved(token)) return start_failure(StartErrorKind::Abandoned);
    const std::uint64_t started_at = pacer.now_ms();
    start_attempt(reports, address);
    ++outcome.attempts;
    const std::uint64_t due = started_at + static_cast<std::uint64_t>(kProbeCadence.count());
    {
      std::unique_lock lock(reports->mutex);
      pacer.wait(
          lock, reports->changed, due, [&] { return reports->connected; }, [&] { return reports->outstanding == 0; });
      // Tested before the deadline, so a connection made during the last wait still counts.
      if (reports->connected) break;
    }
    if (pacer.now_ms() >= deadline) return start_failure(StartErrorKind::Unreachable);
  }
  outcome.elapsed_ms = pacer.now_ms() - start;
  logging::info("stream", "streamer portu " + std::to_string(outcome.elapsed_ms) + " ms'de açıldı (" +
                              std::to_string(outcome.attempts) + " yoklama)");
  return outcome;
}

bool reachable_once(const SocketAddress& address, ProbePacer& pacer) {
  auto reports = std::make_shared<Reports>();
  start_attempt(reports, address);
  // The limit of 2250 ms is longer than the attempt's own 2000 ms, so even an attempt that times
  // out normally reports before this wait ends.
  const std::uint64_t due = pacer.now_ms() + static_cast<std::uint64_t>(kSessionEndReachLimit.count());
  // Unlike the probe, which goes on after a refused attempt, there is no second attempt here: the
  // attempt's report ends the wait, whichever it is.
  std::unique_lock lock(reports->mutex);
  const auto reported = [&] { return reports->outstanding == 0; };
  pacer.wait(lock, reports->changed, due, reported, reported);
  return reports->connected;
}

}  // namespace orvane::stream
