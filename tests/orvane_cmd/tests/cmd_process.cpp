/*
 * Starts the program with pipes on its standard input and output and its error output in a file,
 * then talks to it in JSON lines. All output passes through `next_line`, which cuts it into lines
 * and records their raw text; the waiting methods sort the parsed lines into kept events and kept
 * answers, so a line read while waiting for something else is not lost. No thread reads in the
 * background: output is taken in only while a caller waits, and nothing is locked, so one thread
 * should drive an object.
 */
#include "cmd_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::cmd::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CmdProcess::CmdProcess(std::map<std::string, std::string> env, std::optional<fs::path> data_home,
                       std::vector<std::string> args)
    : root_("orvane-cmd") {
  data_home_ = data_home ? *data_home : root_ / "data";
  fs::create_directories(data_home_);
  fs::create_directories(root_ / "runtime");
  // The XDG rules require the runtime folder to be accessible to its owner alone.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);

  // The environment is built in layers: the inherited one, the private folders, the removal of
  // Orvane's own settings, and last the caller's entries, which therefore win. A map keeps each
  // name single.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["XDG_DATA_HOME"] = data_home_.string();
  vars["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // Settings from the shell that runs the tests must not change the child's behaviour; a test that
  // wants one passes it in `env`.
  vars.erase("ORVANE_REPORTS");
  vars.erase("ORVANE_LOG");
  vars.erase("ORVANE_API_BASE");
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> entries;
  for (auto& [k, v] : vars) entries.push_back(k + "=" + v);
  // Pointers are taken only once `entries` is complete, because a growing vector moves its strings
  // and would leave them dangling.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 0 and
  // 1 stay open. If a child inherited the write end of its own input, closing ours would never
  // give it an end of input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string err_path = (root_ / "stderr.txt").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // A file never fills up as an unread pipe would, so the child cannot block on its error output.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = ORVANE_CMD_PATH;
  std::vector<char*> argv = {program.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("posix_spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. With the output's write end still open here, reading
  // would not see the end of output after the child has gone.
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

CmdProcess::~CmdProcess() {
  // Killed before its input closes: an ended input would let it exit in order instead.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    // Collects the killed child so that it does not stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

void CmdProcess::send_line(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  // A pipe may take only part of a long line, so the rest is sent in further writes.
  while (left > 0) {
    ssize_t n = write(in_fd_, p, left);
    // With SIGPIPE ignored, writing to a child that has gone fails here instead of ending the test
    // process.
    if (n <= 0) throw std::runtime_error("write to orvane-cmd failed");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void CmdProcess::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  // Marks the end as closed so that the destructor does not close the same number again.
  in_fd_ = -1;
}

std::optional<nlohmann::json> CmdProcess::next_line(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Lines already buffered come first, before the clock or the pipe is looked at. One read may
    // bring several lines or part of one: after "a\nb" the first call returns a, and b waits for
    // its newline.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      // Text that is not JSON is wrapped, not dropped, so the test can see what was written.
      if (parsed.is_discarded()) parsed = nlohmann::json{{"unparsed", line}};
      if (parsed.contains("event")) event_texts_.push_back(line);
      if (parsed.contains("id") && parsed["id"].is_number_integer()) answer_texts_[parsed["id"].get<int>()] = line;
      return parsed;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to stop.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

nlohmann::json CmdProcess::await_answer(int id, std::chrono::milliseconds limit) {
  // The answer may have been read during an earlier wait. It is taken out of the list, so each
  // kept answer is handed over once.
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if ((*it)["id"] == id) {
      auto found = *it;
      answers_.erase(it);
      return found;
    }
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A time limit or ended output gives a "timeout" object instead of an exception, so the
    // caller's comparison fails and shows the id.
    if (left.count() <= 0) return nlohmann::json{{"timeout", id}};
    auto line = next_line(left);
    if (!line) return nlohmann::json{{"timeout", id}};
    if (line->contains("event")) {
      events_.push_back(*line);
    } else if (line->contains("id") && (*line)["id"] == id) {
      return *line;
    } else {
      answers_.push_back(*line);
    }
  }
}

bool CmdProcess::await_event(const std::string& name, std::chrono::milliseconds limit) {
  // Looks through all events kept so far and removes none, so an event that arrived during an
  // earlier call satisfies the wait at once.
  auto seen = [&] {
    for (const auto& e : events_)
      if (e["event"] == name) return true;
    return false;
  };
  const auto deadline = Clock::now() + limit;
  while (!seen()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto line = next_line(left);
    if (!line) return false;
    if (line->contains("event")) {
      events_.push_back(*line);
    } else {
      answers_.push_back(*line);
    }
  }
  return true;
}

bool CmdProcess::await_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Reads the whole file anew each time, and at least once even with a zero limit. The child's
    // output pipe is not drained meanwhile.
    if (log_text().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

nlohmann::json CmdProcess::call(const std::string& command, const nlohmann::json& args) {
  const int id = next_id_++;
  send(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}});
  return await_answer(id);
}

std::string CmdProcess::call_text(const std::string& command, const nlohmann::json& args) {
  // Notes the number that `call` is about to use: with `next_id_` at 7, the call sends id 7 and
  // the raw line is found under 7. The parsed answer would not do, as `nlohmann::json` sorts its
  // keys.
  const int id = next_id_;
  call(command, args);
  const auto it = answer_texts_.find(id);
  return it == answer_texts_.end() ? std::string("no answer") : it->second;
}

std::optional<int> CmdProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Once collected, the process id may be given to another process, so this flag stops the
  // destructor and `signal` from using it.
  exited_ = true;
  return std::nullopt;
}

void CmdProcess::signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

namespace {
// A file that cannot be opened gives an empty text, so waiting for a log line can begin before the
// log exists.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream s;
  s << file.rdbuf();
  return s.str();
}
}  // namespace

std::string CmdProcess::log_text() const {
  return read_file(orvane_dir() / "orvane-desktop.log");
}
std::string CmdProcess::stderr_text() const {
  return read_file(root_ / "stderr.txt");
}

}  // namespace orvane::cmd::testing
