#pragma once
// The installer step: the installer is downloaded into the private updates folder, then read back
// and compared with what the download wrote, its signature checked over the bytes read back, and
// only then started, detached, with "/S /UPDATE /R". An installer that fails a check is deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.h"
#include "update/installer_file.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

struct InstallSettings {
  std::optional<std::filesystem::path> data_folder;  // <data home>/Orvane
  std::optional<std::string> public_key;
  // Runs once the installer has started; the program deletes its running marker and ends itself.
  std::function<void()> on_started;
};

// Where the download writes the installer: "<data folder>/updates/Orvane-<version>-installer.run", the
// folder made ours alone (0700) and emptied of every file first.
base::Expected<std::filesystem::path, UpdateFailure> prepare_installer_path(const UpdateRecord& record,
                                                                            const InstallSettings& settings);

// Answers only when the installer was not started (the cause), or after on_started returned.
base::Expected<void, UpdateFailure> install_update(const UpdateRecord& record, const DownloadedInstaller& downloaded,
                                                   const InstallSettings& settings);

}  // namespace orvane::update
