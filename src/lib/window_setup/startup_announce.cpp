/*
 * Emits the start-up snapshot to the page, then logs the time passed since the given start.
 */
#include "lib/window_setup/startup_announce.h"

#include "lib/window_setup/window_log.h"

namespace orvane::window_setup {

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto passed = Clock::now() - since;
  // A start point later than now gives 0; a negative count cast to unsigned could become a huge
  // number.
  if (passed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(passed).count());
}

void announce_startup(shell::AppHandle& app, Clock::time_point started_at, const std::function<nlohmann::json()>& snapshot) {
  (void)app.emit("app:startup", snapshot());
  log::info("startup", "açılış adımları bitti", elapsed_ms(started_at));
}

}  // namespace orvane::window_setup
