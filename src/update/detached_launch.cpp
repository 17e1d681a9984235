/*
 * Starts a program through two forks, so that it is handed to the system instead of staying a
 * child of this process. The middle process opens a new session, forks again and exits at once. A
 * close-on-exec pipe tells the caller how the exec went: an error number, or end of file on
 * success.
 */
#include "update/detached_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/process_end.h"

namespace orvane::update {

namespace {
// Only async-signal-safe calls between fork and exec: the parent has other threads.
[[noreturn]] void run_grandchild(const char* path, char* const* argv, int null_fd, int report_fd) {
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  // Descriptors are marked instead of closed, because the report pipe must stay usable if execv
  // fails.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(path, argv);
  const int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  base::end_at_once(127);
}
}  // namespace

base::Expected<void, std::string> launch_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  // The argument array is built before the fork, since allocating memory in the child could hang
  // on a lock another thread held. Its pointers lead into words, which must not change from then
  // on.
  const std::string path = program.string();
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return base::unexpected(std::string(std::strerror(errno)));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    // errno is kept first, because close may overwrite it.
    const int error = errno;
    close(null_fd);
    return base::unexpected(std::string(std::strerror(error)));
  }

  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(null_fd);
    close(report[0]);
    close(report[1]);
    return base::unexpected(std::string(std::strerror(error)));
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      base::end_at_once(127);
    }
    if (grandchild == 0) run_grandchild(path.c_str(), argv.data(), null_fd, report[1]);
    base::end_at_once(0);
  }
  close(null_fd);
  // The caller's own write end has to go, or the read below would never see the end of the pipe.
  close(report[1]);
  int status = 0;
  // Collects the middle process so that it does not remain as a zombie; the wait is short, as it
  // exits right after its fork.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (end of file) or carries the exec's error number.
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return base::unexpected(std::string(std::strerror(error)));
  return {};
}

}  // namespace orvane::update
