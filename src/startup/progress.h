#pragma once
// Start-up progress: named steps the native side can report to the page. No step is registered in
// this program, so every snapshot is an empty list marked ready; the records are part of the page
// interface all the same.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"
#include "startup/started_at.h"

namespace orvane::startup {

enum class StartupStepState { Pending, Running, Done, Failed };

struct StartupStep {
  std::string key;
  StartupStepState state = StartupStepState::Pending;
  std::optional<uint64_t> ms;
};

struct StartupStatus {
  std::vector<StartupStep> steps;
  bool ready = true;
};

// Managed state of the shell: the step list behind a lock.
class Progress {
 public:
  StartupStatus snapshot() const;

 private:
  friend struct ProgressTestAccess;
  mutable std::mutex mutex_;
  std::vector<StartupStep> steps_;
};

// {"steps": [{"key", "state", "ms"}...], "ready"}; ms is null when absent.
nlohmann::ordered_json to_json(const StartupStatus& status);

// The one announcement after the main window's set-up: emits "app:startup" with the snapshot
// (emit failures ignored) and logs "açılış adımları bitti" with the milliseconds since start.
void announce_startup(shell::AppHandle& app, const Progress& progress, const StartedAt& started_at);

}  // namespace orvane::startup
