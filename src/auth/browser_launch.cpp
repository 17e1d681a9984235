#include "auth/browser_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvane::auth {

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The environment as the child gets it: the loader variables of this process are not the browser's.
std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LD_LIBRARY_PATH=") || entry.starts_with("LD_PRELOAD=")) continue;
    out.emplace_back(entry);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A browser that outlived the wait is still our child; a thread waits for its end so that it never
// lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

base::Expected<void, std::string> launch_browser(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments, const base::Clock& clock) {
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = child_environment();
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return base::unexpected(system_text(spawned));

  const std::uint64_t deadline = clock.now_ms() + kStartWaitMs;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return base::unexpected("çıkış exit code: " + std::to_string(WEXITSTATUS(status)));
      return base::unexpected("çıkış signal: " + std::to_string(WTERMSIG(status)));
    }
    if (done < 0 && errno != EINTR) {
      const std::string why = system_text(errno);
      return base::unexpected(why);
    }
    if (clock.now_ms() >= deadline) {
      reap_later(pid);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  }
}

}  // namespace orvane::auth
