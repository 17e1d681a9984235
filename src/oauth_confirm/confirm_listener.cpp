#include "oauth_confirm/confirm_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "oauth_confirm/confirm_request.h"

namespace orvane::oauth_confirm {

struct ConfirmListener::Shared {
  std::atomic<std::uint64_t> generation{0};

  std::mutex expected_mutex;
  std::optional<std::string> expected_state;

  std::mutex result_mutex;
  std::optional<ConfirmResult> result;

  // Listener threads still running; the owner waits for none before it goes away.
  std::mutex threads_mutex;
  std::condition_variable threads_done;
  int running_threads = 0;

  void forget() {
    {
      std::lock_guard lock(expected_mutex);
      expected_state.reset();
    }
    std::lock_guard lock(result_mutex);
    result.reset();
  }
};

namespace {

using Shared = ConfirmListener::Shared;

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

void set_timeouts(int fd) {
  timeval limit{kConnectionTimeoutMs / 1000, (kConnectionTimeoutMs % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string read_request(int fd) {
  std::string buffer;
  char piece[kReadPiece];
  while (buffer.find('\n') == std::string::npos && buffer.size() < kRequestLimit) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) break;
    buffer.append(piece, static_cast<std::size_t>(n));
  }
  return buffer;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser is gone or too slow; nothing more to do for it
    sent += static_cast<std::size_t>(n);
  }
}

// Closing a socket with unread bytes makes the system answer with a reset, which can make a browser
// drop the reply it already received. So the rest of the request (its headers) is read and dropped,
// up to a bound, after the answer went out and our side was shut.
void drain_and_close(int fd) {
  constexpr std::size_t kDrainLimit = 64 * 1024;
  (void)::shutdown(fd, SHUT_WR);
  char sink[kReadPiece];
  std::size_t drained = 0;
  while (drained < kDrainLimit) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void serve(int fd, Shared& shared, const std::string& redirect_base) {
  set_timeouts(fd);
  const std::optional<ConfirmResult> asked = parse_confirm_line(request_line(read_request(fd)));
  bool accepted = false;
  if (asked) {
    std::lock_guard lock(shared.expected_mutex);
    accepted = shared.expected_state && *shared.expected_state == asked->state;
  }
  if (accepted) {
    {
      std::lock_guard lock(shared.result_mutex);
      shared.result = *asked;
    }
    write_all(fd, found_response(redirect_base, asked->state));
  } else {
    write_all(fd, not_found_response());
  }
  drain_and_close(fd);
}

void listener_loop(std::shared_ptr<Shared> shared, int listen_fd, std::uint64_t mine, const base::Clock& clock,
                   std::string redirect_base) {
  const std::uint64_t deadline_ms = clock.now_ms() + kListenerLifeMs;
  while (shared->generation.load() == mine && clock.now_ms() < deadline_ms) {
    pollfd waiting{listen_fd, POLLIN, 0};
    if (::poll(&waiting, 1, kIdlePollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection that vanished before it was taken, or a full descriptor table: try later.
      ::poll(nullptr, 0, kIdlePollMs);
      continue;
    }
    serve(fd, *shared, redirect_base);
  }
  ::close(listen_fd);
  std::lock_guard lock(shared->threads_mutex);
  --shared->running_threads;
  shared->threads_done.notify_all();
}

}  // namespace

ConfirmListener::ConfirmListener(const base::Clock& clock, std::string redirect_base)
    : clock_(clock), redirect_base_(std::move(redirect_base)), shared_(std::make_shared<Shared>()) {}

ConfirmListener::~ConfirmListener() {
  shared_->generation.fetch_add(1);
  std::unique_lock lock(shared_->threads_mutex);
  shared_->threads_done.wait(lock, [&] { return shared_->running_threads == 0; });
}

base::Expected<std::uint16_t, ConfirmError> ConfirmListener::listen() {
  const std::uint64_t mine = shared_->generation.fetch_add(1) + 1;
  shared_->forget();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::unexpected(ConfirmError{ConfirmErrorKind::Bind, system_text(errno)});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    return base::unexpected(ConfirmError{ConfirmErrorKind::Bind, system_text(error)});
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return base::unexpected(ConfirmError{ConfirmErrorKind::LocalAddress, system_text(error)});
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return base::unexpected(ConfirmError{ConfirmErrorKind::NonBlocking, system_text(error)});
  }

  {
    std::lock_guard lock(shared_->threads_mutex);
    ++shared_->running_threads;
  }
  try {
    std::thread thread([shared = shared_, fd, mine, &clock = clock_, base = redirect_base_]() mutable {
      ::pthread_setname_np(::pthread_self(), "oauth-confirm");
      listener_loop(std::move(shared), fd, mine, clock, std::move(base));
    });
    thread.detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    std::lock_guard lock(shared_->threads_mutex);
    --shared_->running_threads;
    return base::unexpected(ConfirmError{ConfirmErrorKind::Thread, e.what()});
  }
  return ntohs(address.sin_port);
}

void ConfirmListener::expect(std::string state) {
  std::lock_guard lock(shared_->expected_mutex);
  shared_->expected_state = std::move(state);
}

std::optional<std::string> ConfirmListener::take(const std::string& state) {
  std::lock_guard lock(shared_->result_mutex);
  if (!shared_->result || shared_->result->state != state) return std::nullopt;
  std::string code = std::move(shared_->result->code);
  shared_->result.reset();
  return code;
}

void ConfirmListener::stop() {
  shared_->generation.fetch_add(1);
  shared_->forget();
}

}  // namespace orvane::oauth_confirm
