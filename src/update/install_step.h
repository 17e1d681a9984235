#pragma once
// The installer step: the downloaded installer is written into the private updates folder, read
// back and compared, its signature checked over the bytes read back, and only then started, detached,
// with "/S /UPDATE /R". An installer that fails a check is deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/expected.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

struct InstallSettings {
  std::optional<std::filesystem::path> data_folder;  // <data home>/Orvane
  std::optional<std::string> public_key;
  // Runs between writing and reading the file back (tests change the file there).
  std::function<void(const std::filesystem::path&)> after_write;
  // Runs once the installer has started; the program deletes its running marker and ends itself.
  std::function<void()> on_started;
};

// "Orvane-<version>-installer.run".
std::string installer_file_name(std::string_view version);

// Answers only when the installer was not started (the cause), or after on_started returned.
base::Expected<void, UpdateFailure> install_update(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                                   const InstallSettings& settings);

}  // namespace orvane::update
