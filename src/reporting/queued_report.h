#pragma once
// One client report kept for the page to upload, and the queue file's JSON form.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::reporting {

struct QueuedReport {
  std::string id;
  std::string kind;  // "error", "panic" or "unclean_exit"
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> detail;
  std::string at;  // YYYY-MM-DDTHH:MM:SSZ
  std::optional<std::string> app_version;
  bool attach_log = false;
  std::optional<std::map<std::string, std::string>> context;  // keys in ascending byte order

  bool operator==(const QueuedReport&) const = default;
};

// The reports as a JSON array of objects whose keys come in the order id, kind, code, message,
// detail, at, appVersion, attachLog[, context].
std::string reports_to_json_text(const std::vector<QueuedReport>& reports);

// Parses the queue file's text: a JSON array of reports. None when the text is not UTF-8, not
// such an array, a required key is missing, a key occurs twice in one object or a value has
// another type. Unknown keys are ignored; trailing white space is allowed.
std::optional<std::vector<QueuedReport>> parse_reports(std::string_view text);

}  // namespace orvane::reporting
