/*
 * Adapts the reporting functions to the command interface that the dispatcher calls, wrapping each
 * result in a successful Outcome. No state is kept here, so one shared object can serve all calls.
 */
#include "lib/dispatch/bodies/report_bodies.h"

#include "reporting/report_commands.h"

namespace orvane::dispatch {

namespace {

using nlohmann::json;

// The reporting bodies build their records with keys in file order; the page reads them by name.
json plain(const nlohmann::ordered_json& record) { return json(record); }

class ReportBodies final : public ReportCommands {
 public:
  Outcome<void> log_client_line(const std::string& level, const std::string& message) override {
    reporting::log_client_line(level, message);
    return Outcome<void>::success();
  }
  Outcome<json> log_bundle() override { return Outcome<json>::success(plain(reporting::log_bundle())); }
  Outcome<std::string> client_install_id() override {
    return Outcome<std::string>::success(reporting::client_install_id());
  }
  // The ordered record becomes ordinary JSON here, which sorts object keys by name, so the file
  // order does not survive.
  Outcome<json> pending_client_reports() override {
    return Outcome<json>::success(plain(reporting::pending_client_reports_payload()));
  }
  // Success carries no detail: the page does not learn which ids matched.
  Outcome<void> ack_client_reports(const std::vector<std::string>& ids) override {
    reporting::ack_client_reports_command(ids);
    return Outcome<void>::success();
  }
};

}  // namespace

std::shared_ptr<ReportCommands> make_report_commands() { return std::make_shared<ReportBodies>(); }

}  // namespace orvane::dispatch
