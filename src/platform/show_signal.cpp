/*
 * Carries the request to come forward, and its answer, as one-byte datagrams whose content is
 * ignored: what counts is the sender's address. The listener runs create, then wait, then answer
 * with what wait returned; a later start runs send, then answered on the same object. Both sides
 * build the socket path from the instance folder, and the requester accepts an answer by comparing
 * its sender with that path.
 */
#include "platform/show_signal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/system_call_error.h"

namespace orvane::platform {
namespace {

constexpr const char* kSocketName = "show.sock";

bool socket_address(const std::filesystem::path& instance_dir, sockaddr_un& addr) {
  const std::string path = (instance_dir / kSocketName).string();
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminator: with the 108 bytes of sun_path on Linux, 107
  // characters fit and 108 do not.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Address lengths include the bytes before sun_path, so this is subtracted to get the length of
// the name.
constexpr socklen_t kPathOffset = offsetof(sockaddr_un, sun_path);

// The path of a pathname socket address; empty for an abstract or unnamed one.
std::string address_path(const sockaddr_un& addr, socklen_t length) {
  if (length <= kPathOffset || addr.sun_path[0] == '\0') return {};
  // The reported length may or may not include a terminator; strnlen gives the same text either
  // way and stays within the name.
  return std::string(addr.sun_path, ::strnlen(addr.sun_path, length - kPathOffset));
}

// The error of the call that just failed on `fd`, which is closed.
base::Unexpected<PlatformError> failed(int fd, std::string what) {
  // errno is taken before close, which may change it.
  PlatformError err = system_call_error(std::move(what));
  ::close(fd);
  return base::unexpected(std::move(err));
}

}  // namespace

PlatformResult<ShowSignal> ShowSignal::create(const std::filesystem::path& instance_dir) {
  sockaddr_un addr{};
  if (!socket_address(instance_dir, addr))
    return base::unexpected(PlatformError{PlatformErrorKind::SocketPathTooLong, "", 0});
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::unexpected(system_call_error("socket"));
  ::unlink(addr.sun_path);
  // bind refuses a path that already exists, hence the unlink just before.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return failed(fd, "bind");
  return ShowSignal(fd);
}

ShowSignal::ShowSignal(ShowSignal&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

ShowSignal& ShowSignal::operator=(ShowSignal&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ShowSignal::~ShowSignal() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ShowRequests> ShowSignal::wait() {
  if (fd_ < 0) return std::nullopt;
  ShowRequests requests;
  int flags = 0;  // the first request is waited for, the rest of its burst only taken
  for (;;) {
    sockaddr_un from{};
    socklen_t length = sizeof from;
    char byte = 0;
    if (::recvfrom(fd_, &byte, 1, flags, reinterpret_cast<sockaddr*>(&from), &length) < 0) {
      if (errno == EINTR) continue;
      // Failing on the first receive means the socket is unusable. Later on it normally means the
      // queue is empty, and the requests taken so far are returned.
      if (flags == 0) return std::nullopt;
      return requests;
    }
    // A sender without an address of its own cannot be answered; its request counts all the same.
    if (length > kPathOffset) requests.reply_to.emplace_back(from.sun_path, length - kPathOffset);
    flags = MSG_DONTWAIT;
  }
}

void ShowSignal::answer(const ShowRequests& requests) {
  const char byte = 1;
  for (const auto& address : requests.reply_to) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (address.size() > sizeof to.sun_path) continue;
    // Copied as raw bytes with an explicit length: an abstract name starts with a zero byte, where
    // string functions would stop.
    std::memcpy(to.sun_path, address.data(), address.size());
    (void)::sendto(fd_, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   static_cast<socklen_t>(kPathOffset + address.size()));
  }
}

PlatformResult<ShowRequest> ShowRequest::send(const std::filesystem::path& instance_dir) {
  sockaddr_un to{};
  if (!socket_address(instance_dir, to))
    return base::unexpected(PlatformError{PlatformErrorKind::SocketPathTooLong, "", 0});
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::unexpected(system_call_error("socket"));
  // An address that the kernel picks (an abstract name): the answer has somewhere to go, and
  // nothing is left behind in the folder.
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  const char byte = 1;
  const auto* target = reinterpret_cast<const sockaddr*>(&to);
  // The length covers the family alone, which asks for an automatic address; a longer one would
  // make the zero bytes a name.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own.sun_family) != 0) return failed(fd, "bind");
  // With no socket file, or one that nobody has open, sendto fails and the caller learns that
  // nobody listens. MSG_DONTWAIT makes a full queue fail too instead of blocking the start.
  if (::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, target, sizeof to) != 1) {
    return failed(fd, "sendto " + std::string(to.sun_path));
  }
  // The listener's address arrives as the path it was bound with, so both sides must pass the same
  // spelling of the folder.
  return ShowRequest(fd, to.sun_path);
}

ShowRequest::ShowRequest(ShowRequest&& other) noexcept : fd_(other.fd_), listener_(std::move(other.listener_)) {
  other.fd_ = -1;
}

ShowRequest::~ShowRequest() {
  if (fd_ >= 0) ::close(fd_);
}

bool ShowRequest::answered(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew in each round, so interrupted polls and foreign datagrams do not extend the
    // limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    // Time already used up becomes 0, a look without waiting; a negative value would make poll
    // wait without limit.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    sockaddr_un from{};
    socklen_t length = sizeof from;
    char byte = 0;
    if (::recvfrom(fd_, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // A datagram from another address is dropped and the wait goes on for the time left.
    if (address_path(from, length) == listener_) return true;
  }
}

}  // namespace orvane::platform
