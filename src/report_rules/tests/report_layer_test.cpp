/*
 * Checks the report rules alone through a table, then the whole path from a logging call to the
 * stored report and its announcement. The ReportLayer fixture installs report_layer_on_event
 * behind a log capture and puts a fake application handle in the slot. Its tests log lines, read
 * the result with stored() and count the "client-report-queued" events. Reports and announcements
 * are checked separately because a report can be stored without being announced.
 */
#include <gtest/gtest.h>

#include "logging/log.h"
#include "logging/tests/log_capture.h"
#include "report_rules/report_kind.h"
#include "report_rules/report_layer.h"
#include "reporting/app_handle_slot.h"
#include "reporting/run_marker.h"
#include "reporting/tests/fake_app_handle.h"
#include "reporting/tests/report_fixture.h"

namespace orvane::report_rules {
namespace {

using logging::Level;
using orvane::testing::FakeAppHandle;
using orvane::testing::LogCapture;

TEST(ReportKind, RulesInOrder) {
  struct Case {
    bool is_error;
    const char* target;
    const char* message;
    std::optional<std::string> kind;
  };
  // Several rows differ in one point only. "halvex" has no "::" and is reported as a warning,
  // "halvex::client::pairing" is not, and the same target is reported once the event is an error.
  // The "lib::x" row shows that the target rule wins over the panic prefix.
  const Case cases[] = {
      {true, "orvane_desktop_lib::update", "failed to check for updates: timeout", std::nullopt},
      {false, "ui", "hata raporu gönderilemedi", std::nullopt},
      {true, "ui", "günlük paketi yüklenemedi", std::nullopt},
      {false, "stream", "hata raporu gönderilemedi", "error"},
      {false, "halvex::client::pairing", "uyarı", std::nullopt},
      {true, "halvex::client::pairing", "hata", "error"},
      {false, "orvane_desktop_lib::tray", "uyarı", "error"},
      {false, "stream.video", "uyarı", "error"},
      {false, "halvex", "uyarı", "error"},
      {true, "orvane_desktop_lib::logging", "PANİK src/x.cpp:1:2: boom\nbt", "panic"},
      {false, "orvane_desktop_lib", "PANİK uyarı", "panic"},
      {false, "lib::x", "PANİK uyarı", std::nullopt},
      {true, "ui", "Hata raporu", "error"},  // case-sensitive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_kind_for_event(c.is_error, c.target, c.message), c.kind) << c.target << " / " << c.message;
  }
}

class ReportLayer : public reporting::ReportFolder {
 protected:
  ReportLayer() : capture_(LogCapture::install({report_layer_on_event})) {
    // The slot keeps only the first handle it gets, so a new fake for each test would never
    // receive an event. One fake is shared by all tests of the fixture instead.
    static std::shared_ptr<FakeAppHandle> app = [] {
      auto a = std::make_shared<FakeAppHandle>();
      reporting::keep_app_handle(a);
      return a;
    }();
    app_ = app;
    // The shared fake carries its events and its fail_emit switch over from the test before, so
    // both are reset here.
    app_->clear();
    app_->fail_emit = false;
  }
  LogCapture& capture_;
  std::shared_ptr<FakeAppHandle> app_;
};

TEST_F(ReportLayer, WarningsAndErrorsBecomeAnnouncedReports) {
  logging::info("stream", "bilgi");
  logging::debug("stream", "ayrıntı");
  // Info and debug events are turned away by level, before any rule on target or text.
  EXPECT_TRUE(stored().empty());
  logging::warn("stream", "kare gecikti");
  // The cut at the line feed leaves a carriage return at the end, which the layer strips as well:
  // "ilk satır\r" becomes "ilk satır".
  logging::error("orvane_desktop_lib::update", "ilk satır\r\nikinci");
  logging::warn("halvex::client::pairing", "yok sayılır");
  logging::error("ui", "");
  auto reports = stored();
  // Four events give two reports: the pairing warning falls to the target rule, and the empty
  // message is skipped before the rules are asked.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "error");
  EXPECT_EQ(reports[0].code, "stream");
  EXPECT_EQ(reports[0].message, "kare gecikti");
  EXPECT_EQ(reports[0].context, (reporting::Context{{"level", "warn"}}));
  EXPECT_EQ(reports[1].code, "orvane_desktop_lib::update");
  EXPECT_EQ(reports[1].message, "ilk satır");
  EXPECT_EQ(reports[1].detail, std::nullopt);
  EXPECT_EQ(reports[1].context, std::nullopt);
  EXPECT_EQ(app_->count("client-report-queued"), 2u);
  for (const auto& e : app_->emitted()) EXPECT_TRUE(e.second.is_null());
}

TEST_F(ReportLayer, PanicsCarryTheirWholeTextAndAreNotAnnounced) {
  logging::error("orvane_desktop_lib::logging", "PANİK src/a.cpp:1:2: çöktü\n  0: frame");
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "panic");
  EXPECT_EQ(reports[0].message, "PANİK src/a.cpp:1:2: çöktü");
  EXPECT_EQ(reports[0].detail, "PANİK src/a.cpp:1:2: çöktü\n  0: frame");
  // The report is stored, but the layer leaves out the announcement for the kind "panic".
  EXPECT_EQ(app_->count("client-report-queued"), 0u);
}

TEST_F(ReportLayer, NothingIsAnnouncedWhenNothingWasStored) {
  // With "0" queue_report returns false before it touches the queue, and the layer announces only
  // what was stored.
  test_support::ScopedEnv off("ORVANE_REPORTS", "0");
  logging::warn("stream", "kapalı");
  EXPECT_EQ(app_->count("client-report-queued"), 0u);
  app_->fail_emit = true;  // a failing emit is swallowed
  // This value replaces the "0" set above while both objects are in scope; they are destroyed in
  // reverse order.
  test_support::ScopedEnv on("ORVANE_REPORTS", "1");
  logging::warn("stream", "açık");
  // The report is stored before the emit is tried, so a failing emit cannot lose it.
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ReportLayer, EventsRaisedInsideTheQueueAreLoggedButNotReported) {
  // with_report_queue sets in_queue for this thread while the job runs, and the layer returns at
  // once when it sees that flag. The line still reaches the log.
  reporting::detail::with_report_queue(
      [](reporting::detail::QueueStore&) { logging::warn("stream", "kuyruk içinden"); });
  EXPECT_TRUE(capture_.contains(Level::Warn, "stream", "kuyruk içinden"));
  EXPECT_TRUE(stored().empty());

  // The unclean-exit check logs its warning from inside the queue: only its own report is there.
  ASSERT_TRUE(platform::write_file_atomic(dir() / "running", "{}"));
  reporting::detect_unclean_exit();
  EXPECT_TRUE(capture_.contains(Level::Warn, "orvane_desktop_lib::reporting",
                                "önceki oturum düzgün kapanmamış; çökme raporu kuyruğa alındı"));
  auto reports = stored();
  // A second report of kind "error" would appear here if the warning logged during the check were
  // reported too.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "unclean_exit");
  EXPECT_EQ(app_->count("client-report-queued"), 0u);
}

TEST_F(ReportLayer, ClientLinesOfThePageAreReportedUnderUi) {
  logging::warn("ui", "sayfa uyarısı");
  // This prefix is dropped only under the target "ui"; the table above expects the same text under
  // "stream" to be reported.
  logging::warn("ui", "hata raporu gönderilemedi");
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, "ui");
  EXPECT_EQ(reports[0].message, "sayfa uyarısı");
}

}  // namespace
}  // namespace orvane::report_rules
