#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/private_files.h"

namespace orvane::platform {

namespace {
// How often a held lock is tried again while the wait lasts.
constexpr auto kRetryStep = std::chrono::milliseconds(10);
}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  if (!ensure_private_dir(path.parent_path())) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // flock has no time limit of its own: the lock is tried without blocking until the wait is over.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      busy_ = true;
      break;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryStep, deadline - now));
  }
  ::close(fd);
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file releases the lock
}

}  // namespace orvane::platform
