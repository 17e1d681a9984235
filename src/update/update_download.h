#pragma once
// The installer download: a GET of the release's address with the check's headers, written into the
// installer's file as it arrives, progress paced for the page, and the release signature checked
// over the whole download before it is handed on. The body ends at its announced length; none may
// grow past a ceiling, announced or not.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "update/installer_file.h"
#include "update/progress_pacer.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

inline constexpr std::uint64_t kMostInstallerBytes = 1ull << 30;  // 1 GiB

struct DownloadSettings {
  std::optional<std::string> public_key;  // base64 of the minisign public-key file
  bool release_build = true;              // release builds refuse addresses other than https
  std::string user_agent;
  TransferLimits limits = kDownloadLimits;
  // The largest installer taken: a body that announces more, or brings more without announcing its
  // length, is refused.
  std::uint64_t most_bytes = kMostInstallerBytes;
};

using ProgressSink = std::function<void(const UpdateProgress&)>;

// The installer written to `path` (see InstallerWriter), or the cause of the failure (as the page
// receives it after "güncelleme indirilemedi: "); a failed download deletes what it wrote.
base::Expected<DownloadedInstaller, std::string> download_update(const UpdateRecord& record,
                                                                 const DownloadSettings& settings,
                                                                 const std::filesystem::path& path,
                                                                 const base::Clock& clock,
                                                                 const ProgressSink& progress);

}  // namespace orvane::update
