#pragma once
// The Python stand-in host (tests/standin_host/http) as a child process on loopback: its ports,
// its certificate, its run-time settings and the log of the requests it received.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <test_support/temp_dir.h>

#include "crypto/pem.hpp"

namespace halvex::testing {

class PythonHost {
 public:
  // options are the stand-in's command-line options (--log and --workdir are added).
  explicit PythonHost(std::vector<std::string> options = {});
  ~PythonHost();
  PythonHost(const PythonHost&) = delete;
  PythonHost& operator=(const PythonHost&) = delete;

  // Whether it started and printed its ports; start_error() says why not.
  bool ok() const { return http_port_ != 0; }
  const std::string& start_error() const { return start_error_; }
  uint16_t http_port() const { return http_port_; }
  uint16_t https_port() const { return https_port_; }
  const std::string& workdir() const { return workdir_; }
  // The host's own certificate, as a client pins it.
  PemBlock certificate() const;

  // Resets the forced replies, the pairing state and the log, then applies the settings (the
  // names of the command-line options with "_" for "-"). False when the host did not accept them.
  bool configure(const std::vector<std::pair<std::string, std::string>>& settings = {});
  // Every request received since the start or the last configure, in order.
  std::vector<nlohmann::json> requests() const;
  // Writes a file into the host's work folder and answers its path.
  std::string write_file(const std::string& name, const std::string& contents) const;

 private:
  // Removed with everything in it after the host has ended.
  test_support::TempDir folder_;
  std::string workdir_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string log_path_;
  std::string cert_path_;
  std::string start_error_;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
};

// The value of key in a request's query text, or "" when absent.
std::string query_value(const std::string& query, const std::string& key);
// The keys of a query text, in order.
std::vector<std::string> query_keys(const std::string& query);

}  // namespace halvex::testing
