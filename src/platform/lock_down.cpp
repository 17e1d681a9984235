/*
 * Picks the mode from the type that lstat reports; a link, socket or other special file matches
 * neither branch.
 */
#include "platform/lock_down.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

void lock_down_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (st.st_uid != ::geteuid()) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
  } else if (S_ISREG(st.st_mode)) {
    ::chmod(path.c_str(), 0600);
  }
}

}  // namespace orvane::platform
