/*
 * Runs the host program as a child process and talks to it in lines: commands go down a pipe to
 * its standard input, JSON answers come back through another, and its log goes to a temporary
 * file. The constructor spawns it and parses its first output line into start_. After that,
 * command() pairs one written line with one read line, while log(), wait_for() and events() reread
 * the file. The destructor stops the child before it prints or deletes the log.
 */
#include "host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace standin::testing {

HostProcess::HostProcess(const std::vector<std::string>& args) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp ? tmp : "/tmp") + "/standin-log-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  log_path_ = name.data();

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
  // own input open and see no end of it after stop() closes in_fd_. The dup2 copies on 0 and 1
  // lack the flag and stay open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::vector<std::string> full = {STANDIN_HOST_BIN, "--log", log_path_, "--max-seconds", "50"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : full) argv.push_back(s.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, STANDIN_HOST_BIN, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  // While the parent held this write end, reading would not report end of file after the host
  // exits.
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  if (pid_ < 0) return;
  std::string line = read_line(kWaitLimitMs);
  // With exceptions off, a missing or broken line becomes a discarded value instead of a throw.
  start_ = nlohmann::json::parse(line, nullptr, false);
}

HostProcess::~HostProcess() {
  stop();
  // A failed test shows what the host saw.
  if (::testing::Test::HasFailure()) {
    std::ifstream in(log_path_);
    int lines = 0;
    for (std::string line; std::getline(in, line) && lines < 200; ++lines)
      std::fprintf(stderr, "host log: %s\n", line.c_str());
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

// One read can bring more than a line; what follows the newline stays in out_buf_ for the next
// call. Timeout, end of file and a read error all give an empty string.
std::string HostProcess::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    size_t nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || out_fd_ < 0) return "";
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) return "";
    out_buf_.append(buf, static_cast<size_t>(n));
  }
}

nlohmann::json HostProcess::command(const std::string& line, int timeout_ms) {
  std::string text = line + "\n";
  if (in_fd_ < 0 || write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  return nlohmann::json::parse(read_line(timeout_ms), nullptr, false);
}

std::vector<nlohmann::json> HostProcess::log() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line the running host has half written does not parse; it is skipped here and picked up by
    // a later call.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::optional<nlohmann::json> HostProcess::wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                                                    int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The log is checked before the clock, so an event already written is found even with a timeout
  // of 0.
  do {
    for (const nlohmann::json& j : log())
      if (pred(j)) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::vector<nlohmann::json> HostProcess::events(const std::string& ev) const {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& j : log())
    if (j.value("ev", "") == ev) out.push_back(std::move(j));
  return out;
}

int HostProcess::stop() {
  // A second call, such as the destructor's after an explicit stop, returns the stored status.
  if (pid_ < 0) return status_;
  if (in_fd_ >= 0) {
    (void)!write(in_fd_, "quit\n", 5);
    close(in_fd_);
    in_fd_ = -1;
  }
  // Up to 15 s: a sanitized host's leak check at exit takes about a second after the HEVC
  // encoder ran, and several times that on a loaded machine.
  for (int i = 0; i < 500; ++i) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Death by a signal is reported as 128 plus its number, so signal 11 gives 139, and the 137
      // below stands for SIGKILL.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    status_ = 137;
  }
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  return status_;
}

}  // namespace standin::testing
