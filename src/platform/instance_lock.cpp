/*
 * Finds the per-user folder, makes it private and takes an flock on a file in it, by which a start
 * learns whether another instance runs. The order is instance_dir, prepare_instance_dir,
 * InstanceLockFile::open, then try_lock, since open does not create the folder. Failures come back
 * as PlatformError values, while a lock held elsewhere is a normal result.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/data_dirs.h"
#include "platform/runtime_dir.h"
#include "platform/system_call_error.h"

namespace orvane::platform {
namespace {

base::Unexpected<PlatformError> errno_error(std::string what) {
  return base::unexpected(system_call_error(std::move(what)));
}

base::Unexpected<PlatformError> refused(PlatformErrorKind kind, const std::filesystem::path& dir) {
  return base::unexpected(PlatformError{kind, dir.string(), 0});
}

}  // namespace

std::filesystem::path instance_dir() {
  struct stat st {};
  if (auto runtime = runtime_dir();
      runtime && ::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    return *runtime / "orvane";
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return base / ("orvane-" + std::to_string(::geteuid()));
}

PlatformResult<std::filesystem::path> prepare_instance_dir(const std::filesystem::path& dir) {
  // An existing entry of whatever type gives EEXIST and goes on to the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_error("mkdir " + dir.string());
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report its target as a folder.
  if (::lstat(dir.c_str(), &st) != 0) return errno_error("lstat " + dir.string());
  if (!S_ISDIR(st.st_mode)) return refused(PlatformErrorKind::NotAFolder, dir);
  if (st.st_uid != ::geteuid()) return refused(PlatformErrorKind::OtherOwner, dir);
  // 0755 & 077 is 055, so chmod runs; 0700 & 077 is 0 and the mode stays.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errno_error("chmod " + dir.string());
  return dir;
}

PlatformResult<InstanceLockFile> InstanceLockFile::open(const std::filesystem::path& instance_dir) {
  const auto path = instance_dir / "instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_error("open " + path.string());
  return InstanceLockFile(fd);
}

InstanceLockFile::InstanceLockFile(InstanceLockFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLockFile::~InstanceLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

PlatformResult<LockState> InstanceLockFile::try_lock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return LockState::Acquired;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockState::HeldElsewhere;
    return errno_error("flock");
  }
}

void InstanceLockFile::hold_forever() {
  // With fd_ at -1 the destructor closes nothing, so the lock outlives this object.
  fd_ = -1;
}

}  // namespace orvane::platform
