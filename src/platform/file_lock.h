#pragma once
// An advisory lock on a file, shared by every process of the user that takes the same file: the
// read-modify-write of a shared file (the report queue) happens inside it. The kernel drops the
// lock when the holder ends, however it ends.

#include <filesystem>

namespace orvane::platform {

class ExclusiveFileLock {
 public:
  // Opens (creating 0600, and the folder 0700) and locks the file, waiting for another holder.
  // When the file cannot be had the object holds nothing (held() is false) and the caller goes on
  // unguarded across processes.
  explicit ExclusiveFileLock(const std::filesystem::path& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orvane::platform
