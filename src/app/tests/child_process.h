#pragma once
// Runs a program of this build as a child process with its own environment, reading its standard
// output line by line and keeping its standard error, with bounded waits everywhere.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::testing {

// How long a test waits for a program that is expected to end. A sanitized program with a web view
// can take tens of seconds to start, crash-report or close on a busy machine; only a hang reaches this.
inline constexpr std::chrono::seconds kExitLimit{60};

class ChildProcess {
 public:
  // env: variables to set (a value) or remove (nullopt) relative to this process's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v) {
        merged[k] = *v;
      } else {
        merged.erase(k);
      }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;

  // Waits until a line equal to `line` (or beginning with it, when prefix) appears on standard
  // output; false on timeout or when the child ended first.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout, bool prefix = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t start = 0;
      for (size_t nl; (nl = stdout_.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string l = stdout_.substr(start, nl - start);
        if (l == line || (prefix && l.rfind(line, 0) == 0)) {
          consumed_ += stdout_.substr(0, nl + 1);
          stdout_.erase(0, nl + 1);
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) return false;
    }
  }

  // Waits for the exit; the exit code (128 + signal for a signal), or none on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
    drain();
    return exit_status_;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& stderr_text() {
    drain();
    return stderr_;
  }
  std::string stdout_text() {
    drain();
    return consumed_ + stdout_;
  }

 private:
  // Reads what is there until the deadline or some output arrives; false when both pipes closed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 50))));
    if (n < 0) return errno == EINTR;
    bool open = false;
    open |= read_into(out_, stdout_);
    open |= read_into(err_, stderr_);
    return open || n == 0;
  }
  void drain() {
    read_into(out_, stdout_);
    read_into(err_, stderr_);
  }
  static bool read_into(int fd, std::string& buf) {
    if (fd < 0) return false;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EINTR;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, consumed_, stderr_;
  std::optional<int> exit_status_;
};

}  // namespace orvane::testing
