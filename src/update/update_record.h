#pragma once
// A release found by the check, as the install later downloads it, and the slot that keeps the last
// one found for the life of the process.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/http_fetch.h"
#include "update/transfer_watch.h"

namespace orvane::update {

struct UpdateRecord {
  std::string version;          // the release's version text as the document gives it
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  nlohmann::json document;  // the whole release document
  std::string download_url;
  std::string signature;  // base64 of the installer's minisign signature file
  Headers headers;        // the check's request headers, sent again with the download
};

// Managed state: the release of the last check that found one. The lock is held only to copy,
// replace or empty the slot, never across a request.
class PendingUpdate {
 public:
  std::optional<UpdateRecord> copy() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  void replace(std::optional<UpdateRecord> record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateRecord> record_;
};

}  // namespace orvane::update
