#pragma once
// The stand-in service (tests/standin_service) as a child process on 127.0.0.1, with its control API.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tests/child_process.h"

namespace orvane::road {

class StandinService {
 public:
  StandinService();
  // Whether it started and said its port.
  bool ok() const { return !base_.empty(); }
  // "http://127.0.0.1:<port>", the address the program is pointed at.
  const std::string& base() const { return base_; }
  std::string stderr_text() { return process_.stderr_text(); }

  // POST of a JSON body to a control path ("state", "emit", "log", "oauth/complete" ...); the
  // answer's JSON (null for an empty answer), or none when the request failed.
  std::optional<nlohmann::json> control(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
  // POST of a JSON body to a path of the service itself: the status and the answer's JSON.
  std::optional<std::pair<int, nlohmann::json>> post(const std::string& path, const nlohmann::json& body,
                                                     const std::string& bearer = "");

 private:
  testing::ChildProcess process_;
  std::string base_;
  int port_ = 0;
};

}  // namespace orvane::road
