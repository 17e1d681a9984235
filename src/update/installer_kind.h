#pragma once
// Which installer this build was packed into. An unpacked build carries the marker text
// "__ORVANE_INSTALLER_KIND_UNK"; the packing step overwrites its last three letters in place in the
// executable with DEB, RPM, APP, MSI or NSI. The marker is read at run time for that reason.

#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr std::string_view kInstallerKindPrefix = "__ORVANE_INSTALLER_KIND_";
inline constexpr std::size_t kInstallerKindLength = 27;

// Whether the update check runs: not switched off by ORVANE_UPDATE_CHECK ("0" after trimming white
// space), and the build was packed into an installer (the marker is 27 bytes and names one of the
// five installer kinds).
bool update_check_enabled(const char* switch_value, std::string_view marker);
bool update_check_enabled();

}  // namespace orvane::update
