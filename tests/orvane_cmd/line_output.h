#pragma once
// Standard output of orvane-cmd: one JSON object per line, whole lines only, from any thread.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::cmd {

class LineOutput {
 public:
  explicit LineOutput(std::FILE* stream = stdout) : stream_(stream) {}
  void write(const nlohmann::ordered_json& object);

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};

}  // namespace orvane::cmd
