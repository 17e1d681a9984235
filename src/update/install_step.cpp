/*
 * Prepares the place for a downloaded installer and later decides whether that installer may run.
 * Preparation checks the folder, empties it and then builds the file's path from the version.
 * Installation goes through the public key, the digest and the signature in that order, and starts
 * the program only after all of them. Each failure there deletes the installer and returns its own
 * error, so the cause can be told apart.
 */
#include "update/install_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/log.h"
#include "platform/private_files.h"
#include "update/detached_launch.h"
#include "update/installer_file.h"
#include "update/installer_reads.h"
#include "update/minisign.h"
#include "update/update_log.h"
#include "update/version_rule.h"

namespace orvane::update {

namespace {

constexpr mode_t kPrivateFolder = 0700;

std::string system_text(int error) {
  // Copied into a string at once, because a later strerror call may overwrite the text it points
  // to.
  return std::strerror(error);
}

// The updates folder exists as a real folder of ours with mode 0700.
base::Expected<void, UpdateFailure> prepare_folder(const std::filesystem::path& folder) {
  if (!platform::ensure_private_dir(folder)) {
    return base::unexpected(failure(UpdateError::FolderNotOpened, folder.string() + " oluşturulamadı"));
  }
  struct stat info {};
  // lstat looks at the entry itself, so a link in the folder's place fails the folder test even if
  // it leads to a real folder.
  if (lstat(folder.c_str(), &info) != 0)
    return base::unexpected(failure(UpdateError::FolderNotOpened, system_text(errno)));
  if (!S_ISDIR(info.st_mode))
    return base::unexpected(failure(UpdateError::FolderNotOpened, "klasör değil: " + folder.string()));
  if (info.st_uid != geteuid()) {
    return base::unexpected(failure(UpdateError::FolderNotOpened, "klasör başka bir kullanıcının: " + folder.string()));
  }
  // The mask includes the set-id and sticky bits, so a mode such as 02700 is also brought back to
  // 0700.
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
    // is_directory follows links, so a link to a folder needs the second test. The link itself is
    // then removed and its target left alone.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    std::error_code remove_ec;
    std::filesystem::remove(it->path(), remove_ec);
  }
}

// "Orvane-<version>-installer.run".
std::string installer_file_name(std::string_view version) {
  return "Orvane-" + std::string(version) + "-installer.run";
}

}  // namespace

base::Expected<std::filesystem::path, UpdateFailure> prepare_installer_path(const UpdateRecord& record,
                                                                            const InstallSettings& settings) {
  if (!settings.data_folder) return base::unexpected(failure(UpdateError::NoDataFolder));
  const std::filesystem::path folder = *settings.data_folder / "updates";
  ORVANE_TRY(prepare_folder(folder));
  // Emptying comes before the version check, so leftover installers go even when the new version
  // is refused.
  clear_folder(folder);
  // The version becomes part of a file name: nothing but a plain version may get there.
  if (!is_plain_version_text(record.version))
    return base::unexpected(failure(UpdateError::VersionNotPlain, record.version));
  return folder / installer_file_name(record.version);
}

base::Expected<void, UpdateFailure> install_update(const UpdateRecord& record, const DownloadedInstaller& downloaded,
                                                   const InstallSettings& settings) {
  const std::filesystem::path& path = downloaded.path;
  // Without a key no signature can be checked, so the update ends here instead of going on
  // unchecked.
  if (!settings.public_key) {
    remove_installer(path);
    return base::unexpected(failure(UpdateError::NoPublicKey));
  }
  auto read_back = read_installer(path);
  if (!read_back) {
    remove_installer(path);
    return base::unexpected(failure(UpdateError::InstallerNotReadBack, read_back.error()));
  }
  // Compares the file with what was received, so damage on the disk gets an error of its own and
  // is not reported as a bad signature.
  if (installer_digest(*read_back) != downloaded.digest) {
    remove_installer(path);
    return base::unexpected(failure(UpdateError::InstallerChangedOnDisk));
  }
  if (auto verified = verify_installer_signature(*read_back, record.signature, *settings.public_key); !verified) {
    remove_installer(path);
    return base::unexpected(verified.error());
  }

  logging::info(kInstallTarget, "kurulum paketi başlatılıyor", {{"path", path.string()}});
  // A failure here means the program was never executed, so its file can be deleted like after a
  // failed check.
  if (auto started = launch_detached(path, {"/S", "/UPDATE", "/R"}); !started) {
    remove_installer(path);
    return base::unexpected(failure(UpdateError::InstallerNotStarted, started.error()));
  }
  // The callback is optional, and calling an empty std::function would throw.
  if (settings.on_started) settings.on_started();
  return {};
}

}  // namespace orvane::update
