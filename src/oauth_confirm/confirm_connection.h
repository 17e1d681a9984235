#pragma once
// One accepted browser connection, moved on a step at a time by the listener's loop whenever its
// socket is ready or its time is up, so that a slow, silent or hostile client holds only its own
// connection and never the listener. It reads the request line, writes the answer, then reads and
// drops what the client still sends until it closes its side. Each of the three phases has its own
// time limit, counted from the moment the phase began, however the client spreads its bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::oauth_confirm {

class ConfirmConnection {
 public:
  // The answer's bytes for the request line the client sent (or as much of it as came in time).
  using Answer = std::function<std::string(std::string_view request_line)>;

  // Takes a non-blocking socket, accepted at `now_ms`, and closes it when done or destroyed.
  ConfirmConnection(int fd, std::uint64_t now_ms);
  ~ConfirmConnection();
  ConfirmConnection(const ConfirmConnection&) = delete;
  ConfirmConnection& operator=(const ConfirmConnection&) = delete;

  int fd() const { return fd_; }
  // The poll events the connection waits for.
  short wanted() const;
  // When the current phase runs out of time.
  std::uint64_t deadline_ms() const { return deadline_ms_; }
  bool done() const { return phase_ == Phase::Done; }

  // Does what the socket allows now (`ready`: the events poll reported, 0 for none) and what the
  // time requires.
  void advance(short ready, std::uint64_t now_ms, const Answer& answer);

 private:
  enum class Phase { Reading, Writing, Draining, Done };

  void read_request(std::uint64_t now_ms, const Answer& answer);
  void respond(std::string bytes, std::uint64_t now_ms);
  void write_answer(std::uint64_t now_ms);
  void drain();
  void finish();

  int fd_;
  Phase phase_ = Phase::Reading;
  std::uint64_t deadline_ms_;
  std::string received_;
  std::string answer_;
  std::size_t sent_ = 0;
  std::size_t drained_ = 0;
};

}  // namespace orvane::oauth_confirm
