#pragma once
// For tests: installs the process-wide logging pipeline once (every level) and keeps a copy of
// every event, so a test can check what was logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/pipeline.h"

namespace orvane::testing {

struct CapturedEvent {
  logging::Level level;
  std::string target;
  std::string message;
  std::vector<logging::Field> fields;
  std::string line;  // the formatted line
};

class LogCapture {
 public:
  // The capture of this process; installs the pipeline at the first call. Extra layers (for
  // example the report layer) run after the capture.
  static LogCapture& install(std::vector<logging::Layer> extra_layers = {}) {
    static LogCapture* capture = [&] {
      auto* c = new LogCapture();
      std::vector<logging::Layer> layers;
      layers.push_back([c](const logging::Event& e) { c->add(e); });
      for (auto& l : extra_layers) layers.push_back(std::move(l));
      logging::install_default_pipeline(std::make_unique<logging::Pipeline>(
          *logging::LevelFilter::parse("trace"), [c](std::string_view line) { c->last_line_ = line; },
          std::move(layers)));
      return c;
    }();
    return *capture;
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }
  // Whether an event with this level, target and message was logged.
  bool contains(logging::Level level, std::string_view target, std::string_view message) const {
    for (const auto& e : events()) {
      if (e.level == level && e.target == target && e.message == message) return true;
    }
    return false;
  }

 private:
  void add(const logging::Event& e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(CapturedEvent{e.level, std::string(e.target), std::string(e.message),
                                    std::vector<logging::Field>(e.fields.begin(), e.fields.end()), last_line_});
  }
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
  thread_local static inline std::string last_line_;
};

}  // namespace orvane::testing
