#pragma once
// The per-user single-instance lock: an flock on instance.lock in the instance folder. The kernel
// drops the lock when the holding process ends, however it ends.

#include <filesystem>
#include <string>

#include "platform/platform_error.h"

namespace orvane::platform {

// Where the lock and the show signal live: <runtime dir>/orvane when $XDG_RUNTIME_DIR names a folder
// of this user. Without one (after su or sudo, typically) every start of the user still has to find
// the same place, so it is the private per-user folder <temp dir>/orvane-<uid>, the temp dir being
// $TMPDIR when it is absolute and /tmp otherwise.
std::filesystem::path instance_dir();

// `dir`, created 0700 when missing. Refused when it is a symbolic link, not a folder, or owned by
// another user; a folder of ours with a wider mode is narrowed to 0700.
PlatformResult<std::filesystem::path> prepare_instance_dir(const std::filesystem::path& dir);

enum class LockState { Acquired, HeldElsewhere };

// An open lock file; the descriptor is deliberately never closed once the lock is held.
class InstanceLockFile {
 public:
  static PlatformResult<InstanceLockFile> open(const std::filesystem::path& instance_dir);
  InstanceLockFile(InstanceLockFile&& other) noexcept;
  InstanceLockFile& operator=(InstanceLockFile&&) = delete;
  ~InstanceLockFile();

  // One non-blocking attempt to take the lock.
  PlatformResult<LockState> try_lock();
  // Keeps the lock until the process ends.
  void hold_forever();

 private:
  explicit InstanceLockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane::platform
