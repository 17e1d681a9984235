/*
 * Puts the calling process in a fresh network namespace, directly if it has the privilege and
 * otherwise through a new user namespace that maps it to root, then switches on lo, which starts
 * out down there.
 */
#include "test_support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace test_support {
namespace {

bool write_file(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return ok;
}

bool bring_loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(s);
  return ok;
}

}  // namespace

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Read before unshare(), because in a user namespace with no mapping yet both calls answer the
    // overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    char map[64];
    // An unprivileged process may write gid_map only after setgroups is denied.
    write_file("/proc/self/setgroups", "deny");
    // For uid 1000 this gives "0 1000 1": one id, 0 inside and 1000 outside.
    std::snprintf(map, sizeof(map), "0 %u 1", uid);
    write_file("/proc/self/uid_map", map);
    std::snprintf(map, sizeof(map), "0 %u 1", gid);
    write_file("/proc/self/gid_map", map);
  }
  return bring_loopback_up();
}

}  // namespace test_support
