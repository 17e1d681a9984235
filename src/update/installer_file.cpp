/*
 * Writes an installer to disk piece by piece while hashing it, and reads it back whole for
 * checking. The writer owns an open descriptor from its creation until finish, which flushes,
 * closes and gives out the path with the digest. Errors from the system are returned as text, but
 * a failing hash ends the program. Hashing the bytes read back with the one-shot function gives a
 * value comparable to the writer's.
 */
#include "update/installer_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "base/hex.h"
#include "update/installer_reads.h"

namespace orvane::update {

namespace {

constexpr mode_t kInstallerMode = 0700;

std::string system_text(int error) {
  return std::strerror(error);
}

}  // namespace

// Defined here so that the header needs nothing from OpenSSL. The destructor and moves below are
// defaulted in this file because unique_ptr needs the complete type to delete it.
struct InstallerDigest::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

InstallerDigest::InstallerDigest() : context_(std::make_unique<Context>()) {
  // Without a digest nothing can be checked, and a check that cannot run must not pass.
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    base::fatal("SHA-256 başlatılamadı");
  }
}
InstallerDigest::~InstallerDigest() = default;
InstallerDigest::InstallerDigest(InstallerDigest&&) noexcept = default;
InstallerDigest& InstallerDigest::operator=(InstallerDigest&&) noexcept = default;

void InstallerDigest::add(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) base::fatal("SHA-256 hesaplanamadı");
}

// Ends the hash, so call it once and add nothing afterwards. The 32 bytes of a SHA-256 become 64
// characters.
std::string InstallerDigest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->md, out, &size) != 1) base::fatal("SHA-256 hesaplanamadı");
  return base::to_hex(std::span<const std::uint8_t>(out, size));
}

std::string installer_digest(std::span<const std::uint8_t> data) {
  InstallerDigest digest;
  digest.add(data);
  return digest.hex();
}

base::Expected<InstallerWriter, std::string> InstallerWriter::create(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link; links in the folders
  // above it are still followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kInstallerMode);
  if (fd < 0) return base::unexpected(system_text(errno));
  // A file that existed before keeps its old mode through O_CREAT; it must be ours alone.
  if (::fchmod(fd, kInstallerMode) != 0) {
    const int error = errno;
    ::close(fd);
    return base::unexpected(system_text(error));
  }
  return InstallerWriter(fd, path);
}

InstallerWriter::InstallerWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

InstallerWriter::InstallerWriter(InstallerWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      digest_(std::move(other.digest_)) {}

InstallerWriter::~InstallerWriter() {
  if (fd_ >= 0) ::close(fd_);
}

base::Expected<void, std::string> InstallerWriter::append(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered: of 16384 it may take 10000, and the next round
    // offers the remaining 6384. A call interrupted by a signal is repeated.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::unexpected(system_text(errno));
    done += static_cast<std::size_t>(n);
  }
  // Digest and size advance only after the whole piece is written. After an error the file may
  // hold part of a piece that neither counts, so the writer should not be finished then.
  digest_.add(bytes);
  size_ += bytes.size();
  return {};
}

base::Expected<DownloadedInstaller, std::string> InstallerWriter::finish() {
  // The descriptor is taken out first, so that the destructor does not close it again, whichever
  // way this ends. A second call would find -1 and fail.
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return base::unexpected(system_text(error));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return base::unexpected(system_text(errno));
  return DownloadedInstaller{path_, digest_.hex()};
}

base::Expected<std::vector<std::uint8_t>, std::string> read_installer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::unexpected(system_text(errno));
  // The whole file is held in memory, so that a caller can run several checks over the same bytes.
  // An empty file gives an empty vector, not an error.
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return base::unexpected(system_text(error));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

void remove_installer(const std::filesystem::path& path) {
  // Errors are dropped, and a file that is already gone is not an error at all.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace orvane::update
