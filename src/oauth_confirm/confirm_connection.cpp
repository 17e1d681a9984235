#include "oauth_confirm/confirm_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "oauth_confirm/confirm_exchange.h"
#include "oauth_confirm/confirm_listener.h"
#include "oauth_confirm/confirm_request.h"

namespace orvane::oauth_confirm {

namespace {

// Closing a socket with unread bytes makes the system answer with a reset, which can make a browser
// drop the reply it already received. So the rest of the request (its headers) is read and dropped
// after the answer, up to this much.
constexpr std::size_t kDrainLimit = 64 * 1024;

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ConfirmConnection::ConfirmConnection(int fd, std::uint64_t now_ms)
    : fd_(fd), deadline_ms_(now_ms + kConnectionTimeoutMs) {}

ConfirmConnection::~ConfirmConnection() {
  if (fd_ >= 0) ::close(fd_);
}

short ConfirmConnection::wanted() const {
  switch (phase_) {
    case Phase::Reading:
    case Phase::Draining: return POLLIN;
    case Phase::Writing: return POLLOUT;
    case Phase::Done: break;
  }
  return 0;
}

void ConfirmConnection::advance(short ready, std::uint64_t now_ms, const Answer& answer) {
  if (ready != 0) {
    switch (phase_) {
      case Phase::Reading: read_request(now_ms, answer); break;
      case Phase::Writing: write_answer(now_ms); break;
      case Phase::Draining: drain(); break;
      case Phase::Done: break;
    }
  }
  if (phase_ == Phase::Done || now_ms < deadline_ms_) return;
  // Out of time: a request is judged on what came of it; an answer the client does not take, or
  // bytes it keeps sending, end the connection.
  if (phase_ == Phase::Reading) {
    respond(answer(request_line(received_)), now_ms);
  } else {
    finish();
  }
}

void ConfirmConnection::read_request(std::uint64_t now_ms, const Answer& answer) {
  char piece[kReadPiece];
  while (received_.find('\n') == std::string::npos && received_.size() < kRequestLimit) {
    const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return;  // the rest comes later, or the time runs out
    if (n <= 0) break;                        // the client closed its side, or the connection failed
    received_.append(piece, static_cast<std::size_t>(n));
  }
  respond(answer(request_line(received_)), now_ms);
}

void ConfirmConnection::respond(std::string bytes, std::uint64_t now_ms) {
  answer_ = std::move(bytes);
  phase_ = Phase::Writing;
  deadline_ms_ = now_ms + kConnectionTimeoutMs;
  write_answer(now_ms);
}

void ConfirmConnection::write_answer(std::uint64_t now_ms) {
  while (sent_ < answer_.size()) {
    const ssize_t n = ::send(fd_, answer_.data() + sent_, answer_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return;
    if (n <= 0) return finish();  // the client is gone; nothing more to do for it
    sent_ += static_cast<std::size_t>(n);
  }
  (void)::shutdown(fd_, SHUT_WR);
  phase_ = Phase::Draining;
  deadline_ms_ = now_ms + kConnectionTimeoutMs;
  drain();
}

void ConfirmConnection::drain() {
  char sink[kReadPiece];
  while (drained_ < kDrainLimit) {
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) return;
    if (n <= 0) break;
    drained_ += static_cast<std::size_t>(n);
  }
  finish();
}

void ConfirmConnection::finish() {
  ::close(fd_);
  fd_ = -1;
  phase_ = Phase::Done;
}

}  // namespace orvane::oauth_confirm
