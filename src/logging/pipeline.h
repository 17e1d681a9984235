#pragma once
// The logging pipeline: the level filter, the text formatter writing into a line writer, then
// the layers, each seeing every event that passed the filter after its line was written.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "logging/filter.h"
#include "logging/log.h"

namespace orvane::logging {

using LineWriter = std::function<void(std::string_view line)>;
using Layer = std::function<void(const Event&)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Pipeline {
 public:
  Pipeline(LevelFilter filter, LineWriter writer, std::vector<Layer> layers, Clock clock = {});

  bool enabled(Level level, std::string_view target) const { return filter_.allows(level, target); }
  void dispatch(const Event& event) const;

 private:
  LevelFilter filter_;
  LineWriter writer_;
  std::vector<Layer> layers_;
  Clock clock_;
};

// Installs the process-wide pipeline; it lives until the process ends. False when one is
// installed already (that one stays).
bool install_default_pipeline(std::unique_ptr<Pipeline> pipeline);

}  // namespace orvane::logging
