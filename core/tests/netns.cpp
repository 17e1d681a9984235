// Moves the whole test process into a network namespace of its own before any test runs.
#include "test_support.h"

#include <test_support/private_network.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Gives the process its own view of /etc/hosts with a test name for two loopback addresses.
bool private_hosts_file() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  char path[] = "/tmp/orvane-core-hosts-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  const char* text = "127.0.0.1 localhost\n::1 orvane-two-address-host\n127.0.0.1 orvane-two-address-host\n";
  bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(fd);
  ok = ok && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return ok;
}

const bool in_private_network = test_support::enter_private_network();
const bool has_private_hosts = in_private_network && private_hosts_file();

}  // namespace

bool core_test_private_network() {
  return in_private_network;
}

bool core_test_private_hosts() {
  return has_private_hosts;
}
