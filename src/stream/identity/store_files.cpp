/*
 * Wraps the POSIX file calls the identity store needs and turns errno into text. A write takes two
 * steps: stage_file puts the full content on disk under a temporary name beside the target, and
 * commit_file renames it over the target. Either one removes its staged file when it fails;
 * remove_stale_staged clears those an interrupted run left behind.
 */
#include "stream/identity/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane::stream::store_files {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// mkostemp replaces these six characters; a staged file is named ".<target>.XXXXXX".
constexpr std::string_view kStagedSuffix = "XXXXXX";

base::Unexpected<std::string> system_error(int error_number) {
  return base::unexpected(std::string(std::strerror(error_number)));
}

// Matches a dot, the target, a dot and six letters or digits. For "client.key" that is 10 + 2 + 6
// = 18 characters, as in ".client.key.aB3xY9".
bool is_staged_name_of(std::string_view entry, std::string_view target) {
  if (entry.size() != target.size() + 2 + kStagedSuffix.size() || !entry.starts_with('.')) return false;
  if (entry.substr(1, target.size()) != target || entry[1 + target.size()] != '.') return false;
  for (char c : entry.substr(entry.size() - kStagedSuffix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

FileResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

FileResult<void> make_folders(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? FileResult<void>{} : system_error(ENOTDIR);
  // Parents are made first. The root is its own parent, so the comparison stops the recursion
  // there.
  if (dir.has_parent_path() && dir.parent_path() != dir) ORVANE_TRY(make_folders(dir.parent_path()));
  // EEXIST counts as success because someone else may have created the folder since the stat
  // above.
  if (::mkdir(dir.c_str(), kFolderMode) == 0 || errno == EEXIST) return {};
  return system_error(errno);
}

// The rename is only durable once the folder's entry is on disk; a failure here loses nothing that
// the next start cannot redo, so it is not reported.
void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

FileResult<void> ensure_private_folder(const std::filesystem::path& dir) {
  // Missing parents are created too, but only `dir` itself has its mode corrected below.
  ORVANE_TRY(make_folders(dir));
  // A folder made by an older version or by hand may be wider than ours.
  if (::chmod(dir.c_str(), kFolderMode) != 0) return system_error(errno);
  return {};
}

FileResult<std::filesystem::path> stage_file(const std::filesystem::path& target, std::string_view content) {
  // Staged in the target's own folder, because rename cannot move a file between filesystems.
  const std::string name =
      (target.parent_path() / ("." + target.filename().string() + "." + std::string(kStagedSuffix)));
  // mkostemp writes the chosen name into its argument, so it needs a writable, NUL-terminated
  // buffer.
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  // mkostemp creates the file exclusively with mode 0600 (less under a strict umask); the mode is
  // then fixed before the first byte is written.
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  const std::filesystem::path staged(templ.data());
  FileResult<void> written = ::fchmod(fd, kFileMode) == 0 ? write_all(fd, content) : system_error(errno);
  // Flushed before the caller renames it; otherwise a crash could leave the final name on a file
  // whose content never reached the disk.
  if (written.has_value() && ::fsync(fd) != 0) written = system_error(errno);
  // Closed in every case, but a close error is kept only if nothing failed before it.
  if (::close(fd) != 0 && written.has_value()) written = system_error(errno);
  if (!written.has_value()) {
    discard_staged(staged);
    return base::unexpected(written.error());
  }
  return staged;
}

FileResult<void> commit_file(const std::filesystem::path& staged, const std::filesystem::path& target) {
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // Saved first, since the unlink in discard_staged may change errno.
    const int error_number = errno;
    discard_staged(staged);
    return system_error(error_number);
  }
  sync_folder(target.parent_path());
  return {};
}

void discard_staged(const std::filesystem::path& staged) {
  ::unlink(staged.c_str());
}

// Must not run while another thread is staging the same target, whose temporary file would match
// and be removed.
void remove_stale_staged(const std::filesystem::path& target) {
  const auto dir = target.parent_path();
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return;
  const std::string name = target.filename().string();
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_staged_name_of(entry->d_name, name)) continue;
    struct stat st {};
    // Only regular files are removed; a symbolic link is examined itself rather than followed.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  // Follows symbolic links and accepts anything but a directory; a failed stat counts as no file.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileResult<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  std::string out;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may overwrite errno.
      const int error_number = errno;
      ::close(fd);
      return system_error(error_number);
    }
    if (n == 0) break;
    // Appended by length, so NUL bytes in the file are kept.
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

FileResult<void> remove_if_present(const std::filesystem::path& path) {
  // A file that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return system_error(errno);
}

}  // namespace orvane::stream::store_files
