#include "platform/show_signal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {
namespace {

constexpr const char* kSocketName = "show.sock";

bool socket_address(const std::filesystem::path& instance_dir, sockaddr_un& addr) {
  const std::string path = (instance_dir / kSocketName).string();
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

PlatformResult<ShowSignal> ShowSignal::create(const std::filesystem::path& instance_dir) {
  sockaddr_un addr{};
  if (!socket_address(instance_dir, addr))
    return base::unexpected(PlatformError{PlatformErrorKind::SocketPathTooLong, "", 0});
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::unexpected(system_call_error("socket"));
  ::unlink(addr.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    PlatformError err = system_call_error("bind");
    ::close(fd);
    return base::unexpected(std::move(err));
  }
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

bool ShowSignal::wait() {
  if (fd_ < 0) return false;
  char byte = 0;
  for (;;) {
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    return false;
  }
  while (::recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0) {
  }
  return true;
}

void send_show_signal(const std::filesystem::path& instance_dir) {
  sockaddr_un addr{};
  if (!socket_address(instance_dir, addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const char byte = 1;
  ::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

}  // namespace orvane::platform
