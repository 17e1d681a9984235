/*
 * Creates private folders and replaces, reads, deletes and opens files with POSIX calls, reporting
 * failure by the return value alone. A replacing write makes the folder, clears old temporaries of
 * the same target, fills a new temporary and renames it, so a reader finds either the old or the
 * new content. The name pattern used there and the one the clean-up recognises must stay the same.
 */
#include "platform/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <vector>

namespace orvane::platform {

bool ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The recursion stops at the first ancestor that exists, at the root, or at a relative name
  // without a parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!ensure_private_dir(dir.parent_path())) return false;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Another process may have made the folder between the stat and the mkdir.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked; the rest goes out in the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr size_t kTemporarySuffix = 6;  // mkostemp's XXXXXX
constexpr time_t kAbandonedAfterSeconds = 600;

bool temporary_name_of(std::string_view entry, std::string_view target) {
  // The 2 counts the dots around the target: for "a.json" the length is 6 + 2 + 6 = 14, as in
  // ".a.json.Ab12Cd".
  if (entry.size() != target.size() + 2 + kTemporarySuffix || !entry.starts_with('.')) return false;
  if (entry.substr(1, target.size()) != target || entry[1 + target.size()] != '.') return false;
  for (char c : entry.substr(entry.size() - kTemporarySuffix)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Temporary files of this target that a killed write left behind. One younger than a few minutes
// may belong to a write in progress in another process and is kept.
void remove_abandoned_temporaries(const std::filesystem::path& dir, const std::string& target) {
  DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    if (!temporary_name_of(entry->d_name, target)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < kAbandonedAfterSeconds) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  const auto dir = path.parent_path();
  if (!dir.empty() && !ensure_private_dir(dir)) return false;
  remove_abandoned_temporaries(dir, path.filename().string());
  // The temporary sits beside its target because rename cannot cross file systems.
  std::string templ = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkostemp creates the file 0600 and exclusively.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string tmp(buf.data());
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  bool ok = write_all(fd, content) && ::fsync(fd) == 0;
  // close stands first so that it runs even when the write has failed.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0;
}

int open_append_private(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace orvane::platform
