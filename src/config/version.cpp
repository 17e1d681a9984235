/*
 * Returns the build's version text and recognises development versions by a marker.
 */
#include "config/version.h"

namespace orvane::config {

std::string_view app_version_text() {
  return ORVANE_VERSION;
}

bool is_dev_version(std::string_view version) {
  return version.find("-dev.") != std::string_view::npos;
}

}  // namespace orvane::config
