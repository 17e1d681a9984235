#pragma once
// The installer on the disk: written as the download brings it, so that the body is never held in
// memory, with the SHA-256 of the bytes written kept on the way; and read back before it is trusted.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace orvane::update {

// Lower-case hexadecimal SHA-256, taken piece by piece.
class InstallerDigest {
 public:
  InstallerDigest();
  ~InstallerDigest();
  InstallerDigest(InstallerDigest&&) noexcept;
  InstallerDigest& operator=(InstallerDigest&&) noexcept;

  void add(std::span<const std::uint8_t> bytes);
  // The digest of everything added (the digest ends here).
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// A downloaded installer: its file and the digest of the bytes the download wrote into it.
struct DownloadedInstaller {
  std::filesystem::path path;
  std::string digest;
};

class InstallerWriter {
 public:
  // Creates (or empties) the file with mode 0700 from its first byte, never through a link.
  static base::Expected<InstallerWriter, std::string> create(const std::filesystem::path& path);
  ~InstallerWriter();  // closes a file that was not finished
  InstallerWriter(InstallerWriter&&) noexcept;
  InstallerWriter& operator=(InstallerWriter&&) = delete;

  // The system's error text when the bytes could not all be written.
  base::Expected<void, std::string> append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // Flushes the file to the disk and closes it.
  base::Expected<DownloadedInstaller, std::string> finish();

 private:
  InstallerWriter(int fd, std::filesystem::path path);

  int fd_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  InstallerDigest digest_;
};

}  // namespace orvane::update
