/*
 * Starts a Python child process that serves the given routes on a local port, and reads back the
 * requests it has logged, one JSON object per line.
 */
#include "release_server.h"

#include <fstream>
#include <stdexcept>

namespace orvane::update::testing {

ReleaseServer::ReleaseServer(const nlohmann::json& routes) : dir_("orvane-release-server") {
  const std::string routes_path = (dir_ / "routes.json").string();
  const std::string log_path = (dir_ / "requests.jsonl").string();
  // The unnamed stream closes at the end of the statement, so the routes are written out before
  // the child starts.
  std::ofstream(routes_path) << routes.dump();
  std::ofstream(log_path).flush();
  // The server announces its port.
  child_ = std::make_unique<test_support::AnnouncingChild>(
      std::vector<std::string>{PYTHON_PATH, RELEASE_SERVER_PATH, routes_path, log_path});
  // stoi throws by itself when the line does not start with a number.
  port_ = std::stoi(child_->first_line());
  if (port_ == 0) throw std::runtime_error("release server gave no port");
}

std::vector<nlohmann::json> ReleaseServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace orvane::update::testing
