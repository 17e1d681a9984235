#pragma once
// Runs orvane-cmd as a child process with its own temporary data and runtime folders, writes
// command lines to it and reads its answer and event lines with a time limit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"

namespace orvane::cmd::testing {

// The limit of each wait for the child: many times what a start or an answer takes on a loaded
// machine under the sanitizers, so that only a fault reaches it.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

class CmdProcess {
 public:
  // `env` is added to (or replaces entries of) the environment given to the child; `args` follow
  // the program's name on its command line.
  // The destructor kills a child that has not ended (so it leaves its running marker behind).
  explicit CmdProcess(std::map<std::string, std::string> env = {},
                      std::optional<std::filesystem::path> data_home = std::nullopt,
                      std::vector<std::string> args = {});
  ~CmdProcess();
  CmdProcess(const CmdProcess&) = delete;
  CmdProcess& operator=(const CmdProcess&) = delete;

  void send_line(const std::string& line);
  void send(const nlohmann::json& line) { send_line(line.dump()); }
  void close_input();

  // The next output line as JSON, or none when the limit passed or output ended.
  std::optional<nlohmann::json> next_line(std::chrono::milliseconds limit = kWaitLimit);
  // Sends one command and waits for the line with its id; events seen meanwhile are kept.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  nlohmann::json await_answer(int id, std::chrono::milliseconds limit = kWaitLimit);
  // The answer line of one command as the program wrote it, keys in the order it gave them.
  std::string call_text(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  // Waits until an event of this name was seen (answers read meanwhile are kept); whether it was.
  bool await_event(const std::string& name, std::chrono::milliseconds limit = kWaitLimit);
  // Waits until the log file holds the text; whether it did.
  bool await_log(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const;

  // Waits for the child to end; its exit code (128 + the signal's number when a signal ended it),
  // or none (it is then killed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kWaitLimit);
  void signal(int sig);

  const std::vector<nlohmann::json>& events() const { return events_; }
  // The event lines seen so far as the program wrote them.
  const std::vector<std::string>& event_texts() const { return event_texts_; }
  const std::filesystem::path& data_home() const { return data_home_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path orvane_dir() const { return data_home_ / "Orvane"; }
  std::string log_text() const;
  std::string stderr_text() const;

 private:
  test_support::TempDir root_;
  std::filesystem::path data_home_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> answers_;
  std::map<int, std::string> answer_texts_;
  std::vector<std::string> event_texts_;
  int next_id_ = 1;
  bool exited_ = false;
};

}  // namespace orvane::cmd::testing
