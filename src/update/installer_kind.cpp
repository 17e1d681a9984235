#include "update/installer_kind.h"

#include <array>
#include <cstdlib>

#include "base/unicode_space.h"
#include "logging/utf8.h"
#include "update/installer_kind_marker.h"

namespace orvane::update {

namespace {
// Volatile, so that the compiler neither folds the bytes into the code that reads them nor drops
// the array: the packer finds the text in the executable and rewrites it there.
[[gnu::used]] volatile const char kMarker[kInstallerKindLength + 1] = "__ORVANE_INSTALLER_KIND_UNK";

// Whether the marker is 27 bytes and names one of the five installer kinds.
bool is_packed_build(std::string_view marker) {
  if (marker.size() != kInstallerKindLength || !marker.starts_with(kInstallerKindPrefix)) return false;
  const std::string_view kind = marker.substr(kInstallerKindPrefix.size());
  constexpr std::array<std::string_view, 5> kinds = {"DEB", "RPM", "APP", "MSI", "NSI"};
  for (auto known : kinds) {
    if (kind == known) return true;
  }
  return false;
}

}  // namespace

std::string installer_kind_marker() {
  std::string out(kInstallerKindLength, '\0');
  for (std::size_t i = 0; i < kInstallerKindLength; ++i) out[i] = kMarker[i];
  return out;
}

bool update_check_enabled(const char* switch_value, std::string_view marker) {
  if (switch_value != nullptr && logging::is_valid_utf8(switch_value) &&
      base::trim_unicode_space(switch_value) == "0") {
    return false;
  }
  return is_packed_build(marker);
}

bool update_check_enabled() {
  return update_check_enabled(std::getenv("ORVANE_UPDATE_CHECK"), installer_kind_marker());
}

}  // namespace orvane::update
