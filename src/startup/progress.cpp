/*
 * Copies the start-up steps out from under their lock, judges whether they have settled, and turns
 * the result into JSON for the page. The announcement takes one such snapshot, emits it, and then
 * logs the elapsed time, so that figure includes the time spent emitting.
 */
#include "startup/progress.h"

#include "logging/log.h"
#include "startup/settled_steps.h"

namespace orvane::startup {
namespace {

const char* state_name(StartupStepState s) {
  switch (s) {
    case StartupStepState::Pending: return "pending";
    case StartupStepState::Running: return "running";
    case StartupStepState::Done: return "done";
    case StartupStepState::Failed: return "failed";
  }
  return "pending";
}

}  // namespace

// A failed step counts as settled, and an empty list gives true.
bool all_settled(const std::vector<StartupStep>& steps) {
  for (const auto& s : steps) {
    if (s.state == StartupStepState::Pending || s.state == StartupStepState::Running) return false;
  }
  return true;
}

StartupStatus Progress::snapshot() const {
  StartupStatus status;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    status.steps = steps_;
  } catch (...) {
    status.steps.clear();  // a snapshot that cannot be taken is an empty one, never a failure
  }
  // Judged on the copy, after the lock is released, so steps and ready agree with each other; a
  // snapshot emptied by the catch is therefore ready.
  status.ready = all_settled(status.steps);
  return status;
}

nlohmann::ordered_json to_json(const StartupStatus& status) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const auto& s : status.steps) {
    nlohmann::ordered_json step;
    step["key"] = s.key;
    step["state"] = state_name(s.state);
    // The key is written even without a time, so each step has the same three fields.
    step["ms"] = s.ms ? nlohmann::ordered_json(*s.ms) : nlohmann::ordered_json(nullptr);
    steps.push_back(std::move(step));
  }
  nlohmann::ordered_json j;
  j["steps"] = std::move(steps);
  j["ready"] = status.ready;
  return j;
}

void announce_startup(shell::AppHandle& app, const Progress& progress, const StartedAt& started_at) {
  const auto snapshot = progress.snapshot();
  (void)app.emit("app:startup", to_json(snapshot));
  logging::info(logging::targets::kStartup, "açılış adımları bitti", {{"ms", elapsed_ms(started_at)}});
}

}  // namespace orvane::startup
