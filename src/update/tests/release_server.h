#pragma once
// The stand-in release service (release_server.py) as a child process for one test.

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"

namespace orvane::update::testing {

class ReleaseServer {
 public:
  // `routes` maps a request target to its answer (see release_server.py).
  explicit ReleaseServer(const nlohmann::json& routes);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests received so far: {method, target, headers (lower-case names)}.
  std::vector<nlohmann::json> requests() const;
  const test_support::TempDir& dir() const { return dir_; }

 private:
  test_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvane::update::testing
