/*
 * Gives each test its own data folder by pointing XDG_DATA_HOME at a temporary directory, and
 * unsets ORVANE_REPORTS so the caller's environment has no say. The helpers read and write the
 * queue file directly, so a test can compare what is on disk with what the queue's functions
 * return.
 */
#pragma once
// A private data folder for report tests, with reports switched on.

#include <gtest/gtest.h>

#include "platform/private_files.h"
#include "reporting/queued_report.h"
#include "reporting/report_queue.h"
#include "test_support/temp_dir.h"

namespace orvane::reporting {

class ReportFolder : public ::testing::Test {
 protected:
  ReportFolder() : xdg_("XDG_DATA_HOME", tmp_.path().string()), switch_("ORVANE_REPORTS", std::nullopt) {}

  std::filesystem::path dir() const { return tmp_.path() / "Orvane"; }
  std::filesystem::path queue_file() const { return dir() / "pending-reports.json"; }
  std::optional<std::string> queue_text() const { return platform::read_file(queue_file()); }
  std::vector<QueuedReport> stored() const {
    auto text = queue_text();
    if (!text) return {};
    auto parsed = parse_reports(*text);
    // A function that returns a value cannot use ASSERT, so a parse failure is recorded and an
    // empty list returned.
    EXPECT_TRUE(parsed.has_value()) << *text;
    return parsed.value_or(std::vector<QueuedReport>{});
  }
  void store(const std::vector<QueuedReport>& reports) {
    ASSERT_TRUE(platform::write_file_atomic(queue_file(), reports_to_json_text(reports)));
  }
  static QueuedReport report(std::string kind, std::string message, std::string id = "") {
    QueuedReport r;
    r.id = id.empty() ? next_report_id() : id;
    r.kind = std::move(kind);
    r.message = std::move(message);
    r.at = "2026-01-01T00:00:00Z";
    return r;
  }

  // Declared before xdg_, whose initialiser reads its path; members are also destroyed in reverse
  // order, so the folder outlives the variable that points to it.
  test_support::TempDir tmp_;
  test_support::ScopedEnv xdg_;
  test_support::ScopedEnv switch_;
};

}  // namespace orvane::reporting
