// Runs orvane-standin-host as a child process for a test: its start-up line, its commands and
// its log.
#pragma once

#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin::testing {

// The limit of each wait for the host: many times what a sanitized host needs on a loaded machine,
// so that only a host that never answers reaches it.
inline constexpr int kWaitLimitMs = 60000;

class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool ok() const { return start_.is_object() && start_.contains("rtsp"); }
  const nlohmann::json& start() const { return start_; }
  int port(const char* name) const { return start_.value(name, 0); }

  nlohmann::json command(const std::string& line, int timeout_ms = kWaitLimitMs);
  std::vector<nlohmann::json> log() const;
  // The first log line that satisfies pred, waiting up to timeout_ms for it.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                                         int timeout_ms = kWaitLimitMs) const;
  std::vector<nlohmann::json> events(const std::string& ev) const;
  int stop();  // asks the host to quit and returns its exit status

 private:
  std::string read_line(int timeout_ms);
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1;
  std::string log_path_;
  std::string out_buf_;
  nlohmann::json start_;
  int status_ = -1;
};

}  // namespace standin::testing
