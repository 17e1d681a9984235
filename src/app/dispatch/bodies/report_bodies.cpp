/*
 * Passes the reporting commands straight on to the reporting module and keeps no state. Where that
 * module returns nothing, the page gets an empty success.
 */
#include "app/dispatch/bodies/report_bodies.h"

#include "reporting/report_commands.h"

namespace orvane::dispatch {

namespace {

class ReportBodies final : public ReportCommands {
 public:
  CommandResult<void> log_client_line(const std::string& level, const std::string& message) override {
    // The page gets success once this returns, and no word on whether the line was written.
    reporting::log_client_line(level, message);
    return {};
  }
  CommandResult<nlohmann::ordered_json> log_bundle() override { return reporting::log_bundle(); }
  CommandResult<std::string> client_install_id() override { return reporting::client_install_id(); }
  CommandResult<nlohmann::ordered_json> pending_client_reports() override {
    return reporting::pending_client_reports_payload();
  }
  CommandResult<void> ack_client_reports(const std::vector<std::string>& ids) override {
    // Likewise, the page does not learn whether an id was known.
    reporting::ack_client_reports_command(ids);
    return {};
  }
};

}  // namespace

std::shared_ptr<ReportCommands> make_report_commands() {
  return std::make_shared<ReportBodies>();
}

}  // namespace orvane::dispatch
