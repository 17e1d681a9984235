/*
 * Connects the page with the log and the report queue. Text from the page enters through
 * log_client_line, which makes it one short line before logging it. log_bundle and
 * pending_client_reports_payload answer the page, each adding the install id and the platform to
 * its content.
 */
#include "reporting/report_commands.h"

#include "logging/log.h"
#include "logging/log_readers.h"
#include "reporting/control_characters.h"
#include "reporting/queued_report_json.h"
#include "reporting/report_queue.h"
#include "reporting/report_text.h"

namespace orvane::reporting {

void log_client_line(std::string_view level, std::string_view message) {
  std::string text(message);
  // Done before the scrubbing, which would otherwise turn line breaks into U+FFFD. A "\r\n"
  // becomes two blanks.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text = replace_control_characters(take_chars(text, 500));
  // An unknown level stays at info, which the report layer does not report.
  logging::Level lvl = logging::Level::Info;
  if (level == "warn") lvl = logging::Level::Warn;
  if (level == "error") lvl = logging::Level::Error;
  logging::log(lvl, logging::targets::kUi, text);
}

nlohmann::ordered_json log_bundle() {
  std::string text = logging::merged_log_text(logging::kLogBundleBytes);
  std::erase(text, '\0');
  nlohmann::ordered_json j;
  j["installId"] = load_install_id();
  j["platform"] = kPlatform;
  j["content"] = scrub_report_text(text);
  return j;
}

std::string client_install_id() {
  return load_install_id();
}

nlohmann::ordered_json pending_client_reports_payload() {
  nlohmann::ordered_json j;
  j["installId"] = load_install_id();
  j["platform"] = kPlatform;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : pending_client_reports()) list.push_back(report_to_json(r));
  j["reports"] = std::move(list);
  return j;
}

void ack_client_reports_command(const std::vector<std::string>& ids) {
  ack_client_reports(ids);
}

}  // namespace orvane::reporting
