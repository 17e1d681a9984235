#pragma once
// The loopback listener that learns from the browser that a sign-in finished: 127.0.0.1 on a port
// the system chooses, served by its own thread "oauth-confirm". The page opens it, registers the
// state the service gave, polls for the code and stops it. One listener is live at a time: a new
// listen or a stop retires the old one, whose thread notices within 50 ms and closes its socket and
// its connections. A listener ends by itself 420 s after it started.
//
// Any local process can connect, so the thread serves its connections side by side: each has 2 s
// for its request line, 2 s to take the answer and 2 s for the rest of its request, and at most 64
// are open at once (a new one pushes out the oldest). No client, however slow, silent or many,
// keeps the browser's request waiting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "oauth_confirm/confirm_errors.h"

namespace orvane::oauth_confirm {

inline constexpr std::uint64_t kListenerLifeMs = 420'000;
inline constexpr int kIdlePollMs = 50;
inline constexpr std::uint64_t kConnectionTimeoutMs = 2000;  // per phase of one connection
inline constexpr std::size_t kMostConnections = 64;

class ConfirmListener {
 public:
  // `redirect_base`: where accepted browsers are sent on (see redirect_base_for). The clock times the
  // listener's life and must outlive every listener thread.
  ConfirmListener(const base::Clock& clock, std::string redirect_base);
  ~ConfirmListener();  // retires the live listener
  ConfirmListener(const ConfirmListener&) = delete;
  ConfirmListener& operator=(const ConfirmListener&) = delete;

  // Retires any earlier listener, forgets the expected state and the result, and opens a new
  // listener; answers its port. A failure has still retired the old one and emptied both slots.
  base::Expected<std::uint16_t, ConfirmError> listen();
  // The state a request must carry to be accepted (not checked for form).
  void expect(std::string state);
  // The code of the stored result when its state equals `state` byte for byte; the slot is then
  // emptied, so a code is handed out once. Otherwise none, and the slot keeps what it holds.
  std::optional<std::string> take(const std::string& state);
  // Retires the live listener and forgets the expected state and the result.
  void stop();

  struct Shared;  // what the commands and the listener threads share

 private:
  const base::Clock& clock_;
  std::string redirect_base_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::oauth_confirm
