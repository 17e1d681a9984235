// The reporting commands through orvane-cmd, with the program's logging and report queue.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "cmd_process.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json read_json_file(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Matches by name alone; neither the payload nor the number of such events is checked.
bool has_event(const CmdProcess& cmd, const std::string& name) {
  for (const auto& e : cmd.events())
    if (e["event"] == name) return true;
  return false;
}

TEST(OrvaneCmdReports, PageLinesGoToTheLogAndErrorsBecomeReports) {
  CmdProcess cmd;
  // Each line-break character becomes one space: "a\r\nb" is logged as "a  b" with two spaces, so
  // a page message cannot start a log line of its own.
  EXPECT_EQ(cmd.call("log_client_line", json{{"level", "error"}, {"message", "a\r\nb"}})["ok"], nullptr);
  // Level names are matched by case: "WARN" is not taken for "warn" and the line lands in the log
  // as INFO.
  EXPECT_EQ(cmd.call("log_client_line", json{{"level", "WARN"}, {"message", "büyük harfli uyarı"}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("log_client_line", json{{"level", "warn"}})["err"],
            "invalid args `message` for command `log_client_line`: command log_client_line missing required key "
            "message");

  const auto log = cmd.log_text();
  EXPECT_NE(log.find("ERROR ui: a  b\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO ui: büyük harfli uyarı\n"), std::string::npos) << log;

  auto pending = cmd.call("pending_client_reports")["ok"];
  ASSERT_TRUE(pending.is_object()) << pending;
  EXPECT_EQ(pending["platform"], "linux");
  EXPECT_TRUE(std::regex_match(pending["installId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  // Two lines were logged but one report is queued: the INFO line does not become a report.
  ASSERT_EQ(pending["reports"].size(), 1u) << pending;
  const auto report = pending["reports"][0];
  EXPECT_EQ(report["kind"], "error");
  EXPECT_EQ(report["code"], "ui");
  EXPECT_EQ(report["message"], "a  b");
  EXPECT_EQ(report["appVersion"], ORVANE_VERSION_TEXT);
  EXPECT_TRUE(has_event(cmd, "client-report-queued"));

  // The queue file holds the same report until the page acknowledges it.
  EXPECT_EQ(read_json_file(cmd.orvane_dir() / "pending-reports.json")[0]["id"], report["id"]);
  // An id that is not in the queue is answered like any other and leaves the queue file in place.
  EXPECT_EQ(cmd.call("ack_client_reports", json{{"ids", {"not-queued"}}})["ok"], nullptr);
  EXPECT_TRUE(fs::exists(cmd.orvane_dir() / "pending-reports.json"));
  // Acknowledging the last report removes the file itself; it does not stay behind with an empty
  // array.
  EXPECT_EQ(cmd.call("ack_client_reports", json{{"ids", {report["id"]}}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "pending-reports.json"));
  EXPECT_EQ(cmd.call("pending_client_reports")["ok"]["reports"], json::array());

  // The install id is the same whichever command answers it, so reports and log bundles of one
  // installation can be matched.
  EXPECT_EQ(cmd.call("client_install_id")["ok"], pending["installId"]);
  auto bundle = cmd.call("log_bundle")["ok"];
  EXPECT_EQ(bundle["installId"], pending["installId"]);
  EXPECT_EQ(bundle["platform"], "linux");
  EXPECT_NE(bundle["content"].get<std::string>().find("ERROR ui: a  b"), std::string::npos);
}

TEST(OrvaneCmdReports, SwitchedOffReportsQueueNothing) {
  // The blanks around the 0 are part of the test: the value is trimmed before it is compared.
  CmdProcess cmd(std::map<std::string, std::string>{{"ORVANE_REPORTS", " 0 "}});
  EXPECT_EQ(cmd.call("log_client_line", json{{"level", "error"}, {"message", "kapalı"}})["ok"], nullptr);
  auto pending = cmd.call("pending_client_reports")["ok"];
  EXPECT_EQ(pending["reports"], json::array());
  // Switching reports off does not take away the install id; only the queue stays empty.
  EXPECT_TRUE(std::regex_match(pending["installId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "pending-reports.json"));
}

TEST(OrvaneCmdReports, AnEndedInputLeavesNoRunningMarkerAndAKilledRunIsReportedNextTime) {
  // Declared outside the blocks so that one home outlives all three processes: each run finds the
  // marker as the run before it left it.
  const test_support::TempDir home_dir("orvane-cmd-home");
  const auto& home = home_dir.path();
  {
    CmdProcess first({}, home);
    EXPECT_EQ(first.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
    EXPECT_TRUE(fs::exists(home / "Orvane" / "running"));
    // The end of the input is an orderly way out: the exit code is 0 and the marker is removed, so
    // the next run has nothing to report.
    first.close_input();
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(home / "Orvane" / "running"));
  }
  {
    // The empty list shows that the first run counted as clean. This process gets no close_input,
    // so leaving the block ends it without the orderly exit.
    CmdProcess second({}, home);
    EXPECT_EQ(second.call("pending_client_reports")["ok"]["reports"], json::array());
    // Killed: the marker stays behind.
  }
  EXPECT_TRUE(fs::exists(home / "Orvane" / "running"));
  {
    // The marker left by the second run is found at start and becomes exactly one report, ready by
    // the first time the page asks.
    CmdProcess third({}, home);
    auto reports = third.call("pending_client_reports")["ok"]["reports"];
    ASSERT_EQ(reports.size(), 1u) << reports;
    EXPECT_EQ(reports[0]["kind"], "unclean_exit");
  }
}

}  // namespace
}  // namespace orvane::cmd::testing
