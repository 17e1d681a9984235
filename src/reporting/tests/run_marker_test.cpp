/*
 * Plays through program starts against the "running" marker of an earlier run. detect_unclean_exit
 * reads that marker, decides how the run ended, and replaces it with one for the current run;
 * clear_run_marker removes it. A leftover marker means a system shutdown if it is older than the
 * boot. Otherwise it is a crash: a panic of that run already in the queue gets marked, or a new
 * unclean_exit report is added with the end of the log.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include "logging/log.h"
#include "logging/tests/log_capture.h"
#include "platform/boot_time.h"
#include "platform/tests/file_mode.h"
#include "reporting/run_marker.h"
#include "reporting/tests/report_fixture.h"

namespace orvane::reporting {
namespace {

using orvane::testing::file_mode;
using orvane::testing::LogCapture;
using test_support::ScopedEnv;

// Sets up what an earlier run would have left behind, the marker and the log, by writing the files
// directly.
class Marker_ : public ReportFolder {
 protected:
  std::filesystem::path marker_file() const { return dir() / "running"; }
  void write_marker(const std::string& text) { ASSERT_TRUE(platform::write_file_atomic(marker_file(), text)); }
  // The age of a marker is judged by the file's modification time, not by its "startedAt" text, so
  // tests must be able to move it. utimensat takes the access time first and the modification time
  // second; both get the same value.
  void set_marker_mtime(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, marker_file().c_str(), times, 0), 0);
  }
  Marker current_marker() const { return parse_marker(platform::read_file(marker_file()).value_or("")); }
  void write_log(const std::string& text) {
    ASSERT_TRUE(platform::write_file_atomic(dir() / "orvane-desktop.log", text));
  }
};

TEST_F(Marker_, FirstStartReportsNothingAndWritesAPrivateMarker) {
  ::umask(0);
  detect_unclean_exit();
  ::umask(022);
  EXPECT_FALSE(queue_text().has_value());
  ASSERT_TRUE(std::filesystem::exists(marker_file()));
  EXPECT_EQ(file_mode(marker_file()), 0600u);
  const auto text = platform::read_file(marker_file()).value();
  // The version is null because no test sets one in this process; those that do run in a child.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"version":null,"startedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << text;
}

TEST_F(Marker_, LeftoverMarkerBecomesAnUncleanExitReport) {
  // The unknown field "other" must not make the marker unreadable.
  write_marker(R"({"version":"0.1.0-dev.1","startedAt":"2026-01-01T00:00:00Z","other":1})");
  write_log("satır 1\nbağlanılan 10.1.2.3\nson satır\n");
  detect_unclean_exit();
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_TRUE(std::regex_match(r.id, std::regex("[0-9a-f]{32}-[0-9]+")));
  EXPECT_EQ(r.kind, "unclean_exit");
  EXPECT_EQ(r.code, "unclean_exit");
  EXPECT_EQ(r.message, "Önceki oturum düzgün kapanmadı (çökme).");
  // The log text is trimmed and scrubbed on its way into the report.
  EXPECT_EQ(r.detail, "satır 1\nbağlanılan <ip>\nson satır");
  EXPECT_EQ(r.app_version, "0.1.0-dev.1");  // the version of the run that crashed
  EXPECT_TRUE(r.attach_log);
  EXPECT_EQ(r.context, (Context{{"crashed", "1"}, {"sessionStartedAt", "2026-01-01T00:00:00Z"}}));
  EXPECT_NE(current_marker().started_at, "2026-01-01T00:00:00Z");  // replaced by this run's
}

TEST_F(Marker_, MarkerOlderThanTheBootMeansASystemShutdown) {
  auto& capture = LogCapture::install();
  const auto boot = platform::system_boot_time().value();
  struct Case {
    std::chrono::seconds before_boot;
    bool reported;
  };
  // Two minutes before the boot counts as a shutdown, but 3 seconds before it is still a crash:
  // the comparison leaves a margin. Both cases have the same "startedAt", so the file time alone
  // makes the difference.
  for (const Case c : {Case{std::chrono::seconds(120), false}, Case{std::chrono::seconds(3), true}}) {
    capture.clear();
    std::filesystem::remove(queue_file());
    write_marker(R"({"version":"a","startedAt":"2026-01-01T00:00:00Z"})");
    set_marker_mtime(boot - c.before_boot);
    detect_unclean_exit();
    EXPECT_EQ(stored().size(), c.reported ? 1u : 0u) << c.before_boot.count();
    EXPECT_EQ(capture.contains(logging::Level::Info, "orvane_desktop_lib::reporting",
                               "önceki oturum sistem kapanışıyla bitti; çökme sayılmadı"),
              !c.reported);
    EXPECT_EQ(capture.contains(logging::Level::Warn, "orvane_desktop_lib::reporting",
                               "önceki oturum düzgün kapanmamış; çökme raporu kuyruğa alındı"),
              c.reported);
    EXPECT_TRUE(std::filesystem::exists(marker_file()));
    EXPECT_NE(current_marker().started_at, "2026-01-01T00:00:00Z");
  }
}

TEST_F(Marker_, PanicOfThePreviousRunIsMarkedInsteadOfANewReport) {
  auto& capture = LogCapture::install();
  struct Case {
    std::string panic_at;
    bool marked;
  };
  // A panic belongs to the earlier run if its time is not before the run's start; the same second
  // counts. One second earlier does not, and neither does a time without the final "Z". Those
  // cases leave the panic alone and add a third report.
  for (const auto& c : {Case{"2026-01-01T00:00:00Z", true}, Case{"2026-01-01T00:00:01Z", true},
                        Case{"2025-12-31T23:59:59Z", false}, Case{"2026-01-01T00:00:00", false}}) {
    capture.clear();
    auto panic = report("panic", "PANİK x", "P");
    panic.at = c.panic_at;
    store({report("error", "önce", "E"), panic});
    write_marker(R"({"version":"a","startedAt":"2026-01-01T00:00:00Z"})");
    detect_unclean_exit();
    auto reports = stored();
    if (c.marked) {
      ASSERT_EQ(reports.size(), 2u) << c.panic_at;
      EXPECT_TRUE(reports[1].attach_log);
      EXPECT_EQ(reports[1].context, (Context{{"crashed", "1"}}));
      EXPECT_TRUE(capture.contains(logging::Level::Warn, "orvane_desktop_lib::reporting",
                                   "önceki oturum panikle çöktü; panik raporu günlükle gidecek"));
    } else {
      ASSERT_EQ(reports.size(), 3u) << c.panic_at;
      EXPECT_FALSE(reports[1].attach_log);
      EXPECT_EQ(reports[2].kind, "unclean_exit");
    }
  }
}

TEST_F(Marker_, UnreadableMarkerTakesTheNewestPanic) {
  auto older = report("panic", "eski", "P1");
  auto newer = report("panic", "yeni", "P2");
  older.at = "2020-01-01T00:00:00Z";
  store({older, newer});
  // Without a start time there is nothing to compare panics with, so the newest one is taken as
  // the cause.
  write_marker("{bozuk");
  detect_unclean_exit();
  auto reports = stored();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].attach_log);
  EXPECT_TRUE(reports[1].attach_log);
}

TEST_F(Marker_, UnreadableMarkerWithoutPanicCarriesTheRunningVersion) {
  // Runs in a child process, since the version can be set once per process. An empty marker tells
  // nothing about the crashed run, so the report takes the running version and its context has no
  // "sessionStartedAt".
  auto check = [this] {
    set_app_version("0.2.0");
    write_marker("");
    detect_unclean_exit();
    auto r = stored();
    const Context crashed{{"crashed", "1"}};
    return r.size() == 1 && r[0].app_version == "0.2.0" && r[0].context == crashed &&
           current_marker().version == "0.2.0";
  };
  EXPECT_EXIT(::_exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(Marker_, SwitchedOffReportsStillReplaceTheMarker) {
  ScopedEnv off("ORVANE_REPORTS", "0");
  store({report("panic", "p", "P")});
  const auto before = queue_text();
  write_marker(R"({"version":"a","startedAt":"2026-01-01T00:00:00Z"})");
  detect_unclean_exit();
  EXPECT_EQ(queue_text(), before);
  // If the old marker stayed, a later start with reports switched on would report this run's
  // predecessor as a fresh crash.
  EXPECT_NE(current_marker().started_at, "2026-01-01T00:00:00Z");
}

TEST_F(Marker_, FullQueueDropsTheOldestErrorForTheNewReport) {
  std::vector<QueuedReport> queue;
  for (int i = 0; i < 20; ++i)
    queue.push_back(report(i == 0 ? "panic" : "error", "r" + std::to_string(i), "id" + std::to_string(i)));
  queue[0].at = "2000-01-01T00:00:00Z";  // a panic of an earlier run, not this one
  store(queue);
  // The start time lies after the panic of 2000, so that panic is not marked and a 21st report is
  // added. Trimming then passes over the older panic id0 and takes id1.
  write_marker(R"({"startedAt":"2026-06-01T00:00:00Z"})");
  detect_unclean_exit();
  auto reports = stored();
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_EQ(reports[0].id, "id0");
  EXPECT_EQ(reports[1].id, "id2");  // id1, the oldest error, went
  EXPECT_EQ(reports.back().kind, "unclean_exit");
}

TEST_F(Marker_, LongLogTailIsCutToTheDetailLimit) {
  std::string log = "  \n";
  // 150 lines of 200 characters make 30,000, well over the limit of 20,000.
  for (int i = 0; i < 150; ++i) log += std::string(199, static_cast<char>('a' + i % 26)) + "\n";
  write_log(log);
  write_marker("{}");
  detect_unclean_exit();
  auto r = stored().at(0);
  ASSERT_TRUE(r.detail.has_value());
  EXPECT_EQ(r.detail->size(), 20000u);
  // The detail starts with the line of "a", so the limit drops text from the end.
  EXPECT_EQ(r.detail->substr(0, 3), "aaa");  // white space trimmed first
}

TEST_F(Marker_, ClearingIsHarmlessWhenRepeated) {
  detect_unclean_exit();
  ASSERT_TRUE(std::filesystem::exists(marker_file()));
  clear_run_marker();
  // No marker is left by now, and clearing must accept that.
  clear_run_marker();
  EXPECT_FALSE(std::filesystem::exists(marker_file()));
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // Without a data folder there is no place for a marker; both calls must simply return.
  detect_unclean_exit();
  clear_run_marker();
}

}  // namespace
}  // namespace orvane::reporting
