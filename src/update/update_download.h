#pragma once
// The installer download: a GET of the release's address with the check's headers, progress paced
// for the page, and the release signature checked over the whole download before it is handed back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/expected.h"
#include "update/progress_pacer.h"
#include "update/update_errors.h"
#include "update/update_record.h"

namespace orvane::update {

struct DownloadSettings {
  std::optional<std::string> public_key;  // base64 of the minisign public-key file
  bool release_build = true;              // release builds refuse addresses other than https
  std::string user_agent;
  TransferLimits limits = kDownloadLimits;
};

using ProgressSink = std::function<void(const UpdateProgress&)>;

// The installer's bytes, or the cause of the failure (as the page receives it after
// "güncelleme indirilemedi: ").
base::Expected<std::vector<std::uint8_t>, std::string> download_update(const UpdateRecord& record,
                                                                       const DownloadSettings& settings,
                                                                       const base::Clock& clock,
                                                                       const ProgressSink& progress);

}  // namespace orvane::update
