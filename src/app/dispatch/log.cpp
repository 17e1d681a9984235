/*
 * Passes the dispatcher's debug, info and warning lines on to the logging function of the same
 * level, target and message unchanged.
 */
#include "app/dispatch/log.h"

#include "logging/log.h"

namespace orvane::dispatch::log {

void debug(std::string_view target, std::string_view message) {
  logging::debug(target, message);
}
void info(std::string_view target, std::string_view message) {
  logging::info(target, message);
}
void warn(std::string_view target, std::string_view message) {
  logging::warn(target, message);
}

}  // namespace orvane::dispatch::log
