#include "update/install_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "logging/log.h"
#include "platform/private_files.h"
#include "update/detached_launch.h"
#include "update/minisign.h"
#include "update/update_log.h"
#include "update/version_rule.h"

namespace orvane::update {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kInstallerMode = 0700;

std::string system_text(int error) {
  return std::strerror(error);
}

// The updates folder exists as a real folder of ours with mode 0700.
base::Expected<void, UpdateFailure> prepare_folder(const std::filesystem::path& folder) {
  if (!platform::ensure_private_dir(folder)) {
    return base::unexpected(failure(UpdateError::FolderNotOpened, folder.string() + " oluşturulamadı"));
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0)
    return base::unexpected(failure(UpdateError::FolderNotOpened, system_text(errno)));
  if (!S_ISDIR(info.st_mode))
    return base::unexpected(failure(UpdateError::FolderNotOpened, "klasör değil: " + folder.string()));
  if (info.st_uid != geteuid()) {
    return base::unexpected(failure(UpdateError::FolderNotOpened, "klasör başka bir kullanıcının: " + folder.string()));
  }
  if ((info.st_mode & 07777) != kPrivateFolder && chmod(folder.c_str(), kPrivateFolder) != 0) {
    return base::unexpected(failure(UpdateError::FolderNotOpened, system_text(errno)));
  }
  return {};
}

// Every entry that is not a folder goes; errors are ignored.
void clear_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    std::error_code remove_ec;
    std::filesystem::remove(it->path(), remove_ec);
  }
}

base::Expected<void, std::string> write_installer(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kInstallerMode);
  if (fd < 0) return base::unexpected(system_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return base::unexpected(system_text(error));
    }
    done += static_cast<size_t>(n);
  }
  // A file that existed before keeps its old mode through O_CREAT; it must be ours alone.
  if (fchmod(fd, kInstallerMode) != 0 || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return base::unexpected(system_text(error));
  }
  if (close(fd) != 0) return base::unexpected(system_text(errno));
  return {};
}

base::Expected<std::vector<std::uint8_t>, std::string> read_installer(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::unexpected(system_text(errno));
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return base::unexpected(system_text(error));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  close(fd);
  return out;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string installer_file_name(std::string_view version) {
  return "Orvane-" + std::string(version) + "-installer.run";
}

base::Expected<void, UpdateFailure> install_update(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                                   const InstallSettings& settings) {
  if (!settings.public_key) return base::unexpected(failure(UpdateError::NoPublicKey));
  if (!settings.data_folder) return base::unexpected(failure(UpdateError::NoDataFolder));
  const std::filesystem::path folder = *settings.data_folder / "updates";
  ORVANE_TRY(prepare_folder(folder));
  clear_folder(folder);
  // The version becomes part of a file name: nothing but a plain version may get there.
  if (!is_plain_version_text(record.version))
    return base::unexpected(failure(UpdateError::VersionNotPlain, record.version));

  const std::filesystem::path path = folder / installer_file_name(record.version);
  if (auto written = write_installer(path, bytes); !written) {
    remove_quietly(path);
    return base::unexpected(failure(UpdateError::InstallerNotWritten, written.error()));
  }
  if (settings.after_write) settings.after_write(path);
  auto read_back = read_installer(path);
  if (!read_back) {
    remove_quietly(path);
    return base::unexpected(failure(UpdateError::InstallerNotReadBack, read_back.error()));
  }
  if (installer_digest(*read_back) != installer_digest(bytes)) {
    remove_quietly(path);
    return base::unexpected(failure(UpdateError::InstallerChangedOnDisk));
  }
  if (auto verified = verify_installer_signature(*read_back, record.signature, *settings.public_key); !verified) {
    remove_quietly(path);
    return base::unexpected(verified.error());
  }

  logging::info(kInstallTarget, "kurulum paketi başlatılıyor", {{"path", path.string()}});
  if (auto started = launch_detached(path, {"/S", "/UPDATE", "/R"}); !started) {
    remove_quietly(path);
    return base::unexpected(failure(UpdateError::InstallerNotStarted, started.error()));
  }
  if (settings.on_started) settings.on_started();
  return {};
}

}  // namespace orvane::update
