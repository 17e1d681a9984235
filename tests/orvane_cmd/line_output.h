#pragma once
// Standard output of orvane-cmd: one JSON object per line, whole lines only, from any thread.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::cmd {

class LineOutput {
 public:
  void write(const nlohmann::json& object);

 private:
  std::mutex mutex_;
};

}  // namespace orvane::cmd
