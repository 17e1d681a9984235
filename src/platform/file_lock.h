#pragma once
// An advisory lock on a file, shared by every process of the user that takes the same file: the
// read-modify-write of a shared file (the report queue) happens inside it. The kernel drops the
// lock when the holder ends, however it ends.

#include <chrono>
#include <filesystem>

namespace orvane::platform {

class ExclusiveFileLock {
 public:
  // Opens (creating 0600, and the folder 0700) and locks the file, waiting at most `wait` for
  // another holder (zero: one try). A holder that keeps it longer leaves the object busy(); a file
  // that cannot be opened or locked at all leaves it neither held nor busy, and the caller goes on
  // unguarded across processes.
  ExclusiveFileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

}  // namespace orvane::platform
