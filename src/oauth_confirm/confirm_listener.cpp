#include "oauth_confirm/confirm_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "oauth_confirm/confirm_connection.h"
#include "oauth_confirm/confirm_exchange.h"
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

// The answer to one request line: the redirect when it carries the registered state (and the
// confirmation is kept), the refusal otherwise.
std::string answer_for(std::string_view line, Shared& shared, const std::string& redirect_base) {
  const std::optional<ConfirmResult> asked = parse_confirm_line(line);
  if (!asked) return not_found_response();
  {
    std::lock_guard lock(shared.expected_mutex);
    if (!shared.expected_state || *shared.expected_state != asked->state) return not_found_response();
  }
  std::lock_guard lock(shared.result_mutex);
  shared.result = *asked;
  return found_response(redirect_base, asked->state);
}

using Connections = std::vector<std::unique_ptr<ConfirmConnection>>;

// Takes what waits in the accept queue. When the table is full the oldest connection makes room:
// a browser sends its request as soon as it connects, so the connection that has waited longest is
// the one least likely to bring the confirmation. At most a table's worth is taken per turn, so a
// connection is never let go before it was given one turn to be read.
void accept_waiting(int listen_fd, Connections& open, std::uint64_t now_ms) {
  for (std::size_t taken = 0; taken < kMostConnections;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;  // a connection that vanished before it was taken
      // A full descriptor table, or the system short of memory: try later.
      if (errno != EAGAIN && errno != EWOULDBLOCK) ::poll(nullptr, 0, kIdlePollMs);
      return;
    }
    if (open.size() >= kMostConnections) open.erase(open.begin());
    open.push_back(std::make_unique<ConfirmConnection>(fd, now_ms));
    ++taken;
  }
}

// Waits for the listening socket and every open connection at once, but never past the next
// connection's deadline nor longer than the idle poll, so a retired listener notices soon.
void wait_for_sockets(int listen_fd, const Connections& open, std::uint64_t now_ms, std::vector<pollfd>& polled) {
  polled.assign(1, pollfd{listen_fd, POLLIN, 0});
  std::uint64_t wait_ms = kIdlePollMs;
  for (const auto& c : open) {
    polled.push_back(pollfd{c->fd(), c->wanted(), 0});
    wait_ms = std::min(wait_ms, c->deadline_ms() > now_ms ? c->deadline_ms() - now_ms : 0);
  }
  if (::poll(polled.data(), polled.size(), static_cast<int>(wait_ms)) < 0) {
    for (auto& p : polled) p.revents = 0;  // interrupted: nothing is known to be ready
  }
}

void listener_loop(std::shared_ptr<Shared> shared, int listen_fd, std::uint64_t mine, const base::Clock& clock,
                   std::string redirect_base) {
  const ConfirmConnection::Answer answer = [&](std::string_view line) {
    return answer_for(line, *shared, redirect_base);
  };
  const std::uint64_t deadline_ms = clock.now_ms() + kListenerLifeMs;
  Connections open;
  std::vector<pollfd> polled;
  while (shared->generation.load() == mine && clock.now_ms() < deadline_ms) {
    wait_for_sockets(listen_fd, open, clock.now_ms(), polled);
    const std::uint64_t now_ms = clock.now_ms();
    // The connections already open go first, so a flood of new ones cannot starve them.
    for (std::size_t i = 0; i < open.size(); ++i) open[i]->advance(polled[i + 1].revents, now_ms, answer);
    std::erase_if(open, [](const auto& c) { return c->done(); });
    if (polled[0].revents != 0) accept_waiting(listen_fd, open, now_ms);
  }
  open.clear();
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
