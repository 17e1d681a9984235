#include "app/window_setup/window_log.h"

#include "logging/log.h"

namespace orvane::window_setup::log {

void info(std::string_view target, std::string_view message, std::optional<std::uint64_t> ms) {
  if (ms) {
    logging::info(target, message, {logging::Field("ms", *ms)});
  } else {
    logging::info(target, message);
  }
}

void warn(std::string_view target, std::string_view message) {
  logging::warn(target, message);
}

}  // namespace orvane::window_setup::log
