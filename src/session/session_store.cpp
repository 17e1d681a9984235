/*
 * Keeps one session value in the credential store, with a private file as the fallback. Reading
 * asks the store first and turns to the file when the store fails, has no entry or holds a blank
 * value. Writing goes to the file only after the store has refused the value, and clearing tries
 * both places. A missing entry is an ordinary answer and is not logged, unlike other store errors.
 */
#include "session/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/unicode_space.h"
#include "logging/log.h"
#include "logging/utf8.h"
#include "platform/data_dirs.h"
#include "platform/private_files.h"

namespace orvane::session {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::session";

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::optional<std::filesystem::path> session_file_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kSessionFileName;
}

SessionStore::SessionStore(SecretStore& secrets, std::optional<std::filesystem::path> file)
    : secrets_(secrets), file_(std::move(file)) {}

std::optional<std::string> SessionStore::read() {
  // Both places count a value only when it holds something besides white space (Unicode's, as
  // everywhere else in the program); what is answered is the value untrimmed.
  auto secret = secrets_.read();
  if (secret.has_value() && !base::is_unicode_blank(*secret)) return *secret;
  if (!secret.has_value() && !secret.error().no_entry) {
    logging::warn(kTarget, "oturum sır deposundan okunamadı", {{"error", secret.error().text}});
  }
  if (!file_) return std::nullopt;
  auto text = platform::read_file(*file_);
  if (!text || !logging::is_valid_utf8(*text) || base::is_unicode_blank(*text)) return std::nullopt;
  return text;
}

base::Expected<void, std::string> SessionStore::store(const std::string& value) {
  auto written = secrets_.write(value);
  if (written.has_value()) {
    // Removed only after the store has accepted the value, so a failed store write does not cost
    // the copy in the file.
    if (file_) (void)platform::remove_file(*file_);
    return {};
  }
  logging::warn(kTarget, "oturum sır deposuna yazılamadı; dosyaya düşülüyor", {{"error", written.error().text}});
  return write_file(value);
}

// The file is created 0600 before its first byte (an older file is narrowed first), and a write that
// fails removes it, so no half-written or readable secret stays behind.
base::Expected<void, std::string> SessionStore::write_file(const std::string& value) {
  if (!file_) return base::unexpected(std::string("uygulama veri dizini yok"));
  // Cleared so that an older error is not reported as this one; if the call fails without setting
  // errno, EIO stands in.
  errno = 0;
  if (!platform::ensure_private_dir(file_->parent_path())) {
    return base::unexpected("veri dizini açılamadı: " + system_text(errno ? errno : EIO));
  }
  // With O_NOFOLLOW, a symbolic link in the file's place makes the open fail instead of sending
  // the secret to the link's target.
  const int fd = ::open(file_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::unexpected("oturum dosyası yazılamadı: " + system_text(errno));
  // The mode given to open applies only to a file it creates, so an existing one needs this call.
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  // A write may take only part of the data: if 4 of 10 bytes go out, the next pass starts at
  // offset 4 with 6 left. An empty value skips the loop and leaves an empty file, which reads back
  // as none.
  for (std::size_t done = 0; failure == 0 && done < value.size();) {
    const ssize_t n = ::write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, since retrying it could loop forever.
    if (n <= 0) failure = n < 0 ? errno : EIO;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on failure too, but the first error is the one reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    (void)platform::remove_file(*file_);
    return base::unexpected("oturum dosyası yazılamadı: " + system_text(failure));
  }
  return {};
}

void SessionStore::clear() {
  auto removed = secrets_.remove();
  if (!removed.has_value() && !removed.error().no_entry) {
    logging::warn(kTarget, "oturum sır deposundan silinemedi", {{"error", removed.error().text}});
  }
  // Runs whatever the store answered, so a store failure does not keep the file alive.
  if (file_) (void)platform::remove_file(*file_);
}

}  // namespace orvane::session
