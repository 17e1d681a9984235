#pragma once
// The stand-in release service (release_server.py) as a child process for one test.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/announcing_child.h"
#include "test_support/temp_dir.h"

namespace orvane::update::testing {

class ReleaseServer {
 public:
  // `routes` maps a request target to its answer (see release_server.py).
  explicit ReleaseServer(const nlohmann::json& routes);

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests received so far: {method, target, headers (lower-case names)}.
  std::vector<nlohmann::json> requests() const;
  const test_support::TempDir& dir() const { return dir_; }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<test_support::AnnouncingChild> child_;
  int port_ = 0;
};

}  // namespace orvane::update::testing
