// Runs the built program (and its test build with the windowless stand-in shell) against private
// data and runtime folders.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/tests/child_process.h"
#include "config/version.h"
#include "platform/instance_lock.h"
#include "platform/private_files.h"
#include "platform/show_signal.h"
#include "platform/tests/file_mode.h"
#include "platform/tests/lock_holder.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
#include "reporting/queued_report.h"
#include "reporting/run_marker.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using orvane::testing::ChildProcess;
using orvane::testing::file_mode;
using orvane::testing::kExitLimit;
using orvane::testing::LockHolder;
using test_support::TempDir;

class Program : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return data_.path() / "Orvane"; }
  std::filesystem::path queue_file() const { return data() / "pending-reports.json"; }
  std::filesystem::path marker() const { return data() / "running"; }
  std::filesystem::path log_file() const { return data() / "orvane-desktop.log"; }
  std::string log_text() const { return platform::read_file(log_file()).value_or(""); }

  std::map<std::string, std::optional<std::string>> env(
      std::map<std::string, std::optional<std::string>> extra = {}) const {
    std::map<std::string, std::optional<std::string>> e{{"XDG_DATA_HOME", data_.path().string()},
                                                        {"XDG_RUNTIME_DIR", runtime_.path().string()},
                                                        {"ORVANE_LOG", std::nullopt},
                                                        {"ORVANE_REPORTS", std::nullopt},
                                                        {"ORVANE_TEST_CRASH", std::nullopt},
                                                        {"ORVANE_STANDIN_SHELL", std::nullopt}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::unique_ptr<ChildProcess> start_program(std::vector<std::string> args = {},
                                              std::map<std::string, std::optional<std::string>> extra = {}) {
    return std::make_unique<ChildProcess>(ORVANE_DESKTOP_BIN, args, env(std::move(extra)));
  }
  std::unique_ptr<ChildProcess> start_standin(std::vector<std::string> args = {},
                                              std::map<std::string, std::optional<std::string>> extra = {}) {
    return std::make_unique<ChildProcess>(ORVANE_STANDIN_BIN, args, env(std::move(extra)));
  }
  // Starts the stand-in build and waits until its shell is set up.
  std::unique_ptr<ChildProcess> start_ready(std::map<std::string, std::optional<std::string>> extra = {}) {
    auto child = start_standin({}, std::move(extra));
    EXPECT_TRUE(child->wait_for_line("ready", 20s)) << child->stderr_text();
    return child;
  }
  std::vector<reporting::QueuedReport> reports() const {
    auto text = platform::read_file(queue_file());
    if (!text) return {};
    return reporting::parse_reports(*text).value_or(std::vector<reporting::QueuedReport>{});
  }

  TempDir data_;
  TempDir runtime_;
};

TEST_F(Program, ReportSwitchQueuesAnInstallReportAndNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--report", "x y"}, "x y"}, {{"--report"}, "kurulum adımı başarısız"}, {{"--report", "", "ignored"}, ""}};
  for (const auto& c : cases) {
    std::filesystem::remove(queue_file());
    auto child = start_program(c.args);
    ASSERT_EQ(child->wait_exit(kExitLimit), 0) << child->stderr_text();
    auto queued = reports();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, "error");
    EXPECT_EQ(queued[0].code, "install");
    EXPECT_EQ(queued[0].message, c.message);
    EXPECT_EQ(queued[0].detail, std::nullopt);
    EXPECT_EQ(queued[0].app_version, std::nullopt);  // recorded only by a normal start
    EXPECT_EQ(queued[0].context, std::nullopt);
    EXPECT_EQ(child->stderr_text(), "");  // no log line
  }
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_FALSE(std::filesystem::exists(runtime_.path() / "orvane"));
}

TEST_F(Program, OtherFirstArgumentsStartNormally) {
  for (std::vector<std::string> args : {std::vector<std::string>{"x"}, {"x", "--report"}}) {
    std::filesystem::remove(queue_file());
    auto run = start_standin(args);
    EXPECT_TRUE(run->wait_for_line("ready", 20s)) << args[0] << run->stderr_text();
    run->signal(SIGUSR1);
    EXPECT_EQ(run->wait_exit(kExitLimit), 0);
    for (const auto& r : reports()) EXPECT_NE(r.code, "install");
  }
}

// --version and --help answer on the standard output, an option the program does not know is refused
// with one line and exit code 2; none of them logs, takes the lock, writes the marker or opens a window.
TEST_F(Program, VersionHelpAndUnknownOptionsAnswerBeforeAnythingStarts) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // a regular expression
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "orvane-desktop " + std::string(config::app_version_text()) + "\n", ""},
      {{"--help"}, 0, "Kullanım: orvane-desktop [^]*", ""},
      {{"--verbose"}, 2, "", "orvane-desktop: bilinmeyen seçenek: --verbose (seçenekler: --help)\n"},
      {{"--Report", "x"}, 2, "", "orvane-desktop: bilinmeyen seçenek: --Report (seçenekler: --help)\n"},
      {{"-report"}, 2, "", "orvane-desktop: bilinmeyen seçenek: -report (seçenekler: --help)\n"},
  };
  for (const auto& c : cases) {
    // No display either: an answer that opened a window would fail here.
    auto child = start_program(c.args, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_EQ(child->wait_exit(kExitLimit), c.exit_code) << c.args[0] << ": " << child->stderr_text();
    EXPECT_TRUE(std::regex_match(child->stdout_text(), std::regex(c.out))) << c.args[0] << ": " << child->stdout_text();
    EXPECT_EQ(child->stderr_text(), c.err) << c.args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(data()));
  EXPECT_FALSE(std::filesystem::exists(runtime_.path() / "orvane"));
}

// The help names every environment variable of the program that the README names.
TEST_F(Program, HelpNamesTheReadmesEnvironmentVariables) {
  auto child = start_program({"--help"});
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  const std::string help = child->stdout_text();
  const std::string readme = platform::read_file(ORVANE_README).value_or("");
  ASSERT_FALSE(readme.empty());
  const std::regex variable("`\\$?((?:ORVANE|XDG|GDK|SDL)_[A-Z_]+)[=/`]");
  int named = 0;
  for (std::sregex_iterator it(readme.begin(), readme.end(), variable), end; it != end; ++it, ++named) {
    EXPECT_NE(help.find((*it)[1].str()), std::string::npos) << (*it)[1].str() << " is not in --help";
  }
  EXPECT_GT(named, 5);
}

TEST_F(Program, LogsToStandardErrorAndAPrivateFileWithRotation) {
  ASSERT_TRUE(platform::ensure_private_dir(data()));
  { std::ofstream(log_file(), std::ios::binary) << std::string(4194305, 'o'); }
  auto child = start_ready();
  const std::string expected = "günlük dosyası: " + log_file().string();
  child->signal(SIGUSR1);
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  EXPECT_EQ(std::filesystem::file_size(data() / "orvane-desktop.log.1"), 4194305u);
  const std::string log = log_text();
  EXPECT_EQ(file_mode(log_file()), 0600u);
  const std::regex first_line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvane_desktop_lib: günlük dosyası: .*\n)");
  EXPECT_TRUE(std::regex_search(log, first_line)) << log;
  EXPECT_NE(log.find(expected), std::string::npos);
  EXPECT_NE(log.find(" INFO startup: açılış adımları bitti ms="), std::string::npos);
  EXPECT_NE(log.find(" INFO orvane_desktop_lib: kapanış hazır ms="), std::string::npos);
  EXPECT_EQ(log.find("kapanış süre sınırını aştı"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_NE(child->stderr_text().find(expected), std::string::npos);  // the same lines on stderr
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(Program, WithoutADataFolderLogsToStandardErrorOnly) {
  auto child = start_standin({}, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  ASSERT_TRUE(child->wait_for_line("ready", 20s)) << child->stderr_text();
  child->signal(SIGUSR1);
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  EXPECT_NE(child->stderr_text().find(" WARN orvane_desktop_lib: günlük dosyası açılamadı; yalnız stderr'e yazılıyor"),
            std::string::npos);
}

TEST_F(Program, StartupIsAnnouncedAndWarningsAreReportedToThePage) {
  auto child = start_ready();
  EXPECT_EQ(file_mode(data()), 0700u);  // made by the program
  EXPECT_EQ(file_mode(marker()), 0600u);
  EXPECT_NE(child->stdout_text().find(R"(emit app:startup {"steps":[],"ready":true})"), std::string::npos);
  child->signal(SIGUSR2);
  ASSERT_TRUE(child->wait_for_line("emit client-report-queued null", 10s)) << child->stdout_text();
  child->signal(SIGUSR1);
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  auto queued = reports();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].code, "stream");
  EXPECT_EQ(queued[0].message, "deneme uyarısı");
  EXPECT_EQ(queued[0].app_version, std::string(config::app_version_text()));
}

// The program's wait for the lock when another instance holds it; a healthy first instance cuts it short.
constexpr auto kLockWait = 8s;

TEST_F(Program, SecondStartBringsTheFirstForwardAndEnds) {
  auto first = start_ready();
  const auto marker_before = platform::read_file(marker());
  ASSERT_TRUE(marker_before.has_value());
  auto second = start_program();
  // (The program loads the GUI libraries before it gets there, which takes a while on a loaded machine.)
  ASSERT_TRUE(first->wait_for_line("shown", 60s)) << second->stderr_text();
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_EQ(second->wait_exit(kExitLimit), 0) << second->stderr_text();
  // The first has answered that its window came forward, so the second does not sit out the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - shown_at, kLockWait);
  EXPECT_NE(second->stderr_text().find(" INFO orvane_desktop_lib: uygulama zaten çalışıyor; bu örnek açılmıyor"),
            std::string::npos);
  EXPECT_EQ(platform::read_file(marker()), marker_before);  // no crash detection in the second
  EXPECT_NE(log_text().find(" INFO orvane_desktop_lib::instance: ikinci örnek engellendi; pencere öne alınıyor"),
            std::string::npos);
  first->signal(SIGUSR1);
  EXPECT_EQ(first->wait_exit(kExitLimit), 0);
  EXPECT_TRUE(reports().empty());
}

// After su or sudo there is often no runtime folder: the lock and the show signal then live in a
// private folder of the user, where every start finds them.
TEST_F(Program, WithoutARuntimeFolderTheSecondStartStillFindsTheFirst) {
  TempDir tmp;
  const std::map<std::string, std::optional<std::string>> no_runtime{{"XDG_RUNTIME_DIR", std::nullopt},
                                                                     {"TMPDIR", tmp.path().string()}};
  auto first = start_ready(no_runtime);
  const auto folder = tmp.path() / ("orvane-" + std::to_string(::geteuid()));
  EXPECT_EQ(file_mode(folder), 0700u);
  EXPECT_TRUE(std::filesystem::exists(folder / "instance.lock"));
  const auto marker_before = platform::read_file(marker());
  ASSERT_TRUE(marker_before.has_value());

  auto second = start_standin({}, no_runtime);
  ASSERT_TRUE(first->wait_for_line("shown", 60s)) << second->stderr_text();
  ASSERT_EQ(second->wait_exit(kExitLimit), 0) << second->stderr_text();
  EXPECT_NE(second->stderr_text().find("uygulama zaten çalışıyor; bu örnek açılmıyor"), std::string::npos);
  EXPECT_EQ(second->stderr_text().find("tek örnek kilidi kurulamadı"), std::string::npos);
  // The second neither reported the running first as a crash nor touched its marker.
  EXPECT_EQ(platform::read_file(marker()), marker_before);
  EXPECT_TRUE(reports().empty());

  first->signal(SIGUSR1);
  EXPECT_EQ(first->wait_exit(kExitLimit), 0);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(reports().empty());
}

// An instance that is closing does not answer a later start, which then waits for the lock and takes
// the instance's place once it has ended.
TEST_F(Program, SecondStartDuringAShutdownTakesOverTheLock) {
  auto first = start_ready({{"ORVANE_STANDIN_SHELL", "hang"}});  // ended only by the 4 s watchdog
  first->signal(SIGUSR1);
  ASSERT_TRUE(
      test_support::wait_until([&] { return log_text().find("kapanış hazır") != std::string::npos; }, 10s, 50ms));
  auto second = start_standin();
  ASSERT_TRUE(second->wait_for_line("ready", 60s)) << second->stderr_text();
  EXPECT_EQ(first->wait_exit(kExitLimit), 0);
  EXPECT_EQ(first->stdout_text().find("shown"), std::string::npos);
  second->signal(SIGUSR1);
  EXPECT_EQ(second->wait_exit(kExitLimit), 0);
}

TEST_F(Program, KilledRunIsReportedAtTheNextStartAndItsLockTakenOver) {
  auto first = start_ready();
  first->signal(SIGKILL);
  ASSERT_EQ(first->wait_exit(kExitLimit), 128 + SIGKILL);
  const auto crashed_marker = reporting::parse_marker(platform::read_file(marker()).value_or(""));
  ASSERT_TRUE(crashed_marker.started_at.has_value());

  const auto begin = std::chrono::steady_clock::now();
  auto second = start_ready();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);  // the dead instance's lock is free
  EXPECT_EQ(log_text().find("önceki örnek kapanıyordu"), std::string::npos);
  auto queued = reports();
  ASSERT_EQ(queued.size(), 1u);
  const auto& r = queued[0];
  EXPECT_EQ(r.kind, "unclean_exit");
  EXPECT_EQ(r.message, "Önceki oturum düzgün kapanmadı (çökme).");
  EXPECT_TRUE(r.attach_log);
  ASSERT_TRUE(r.detail.has_value());
  EXPECT_NE(r.detail->find("açılış adımları bitti"), std::string::npos);            // the killed run's log
  EXPECT_EQ(r.detail->find("önceki oturum düzgün kapanmamış"), std::string::npos);  // not this run's
  EXPECT_EQ(r.context->at("sessionStartedAt"), *crashed_marker.started_at);
  EXPECT_EQ(r.app_version, std::string(config::app_version_text()));

  second->signal(SIGUSR1);
  ASSERT_EQ(second->wait_exit(kExitLimit), 0);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  auto third = start_ready();  // an orderly end leaves nothing to report
  third->signal(SIGUSR1);
  ASSERT_EQ(third->wait_exit(kExitLimit), 0);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Program, TestCrashPanicsAndTheNextStartMarksItsReport) {
  if (!config::is_dev_build()) GTEST_SKIP() << "the test crash exists only in development builds";
  auto crash = start_program({}, {{"ORVANE_TEST_CRASH", " panic\n"}});
  ASSERT_EQ(crash->wait_exit(kExitLimit), 101) << crash->stderr_text();
  EXPECT_NE(crash->stderr_text().find("ORVANE_TEST_CRASH: deneme paniği"), std::string::npos);
  auto queued = reports();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "panic");
  EXPECT_EQ(queued[0].code, "orvane_desktop_lib::logging");
  EXPECT_TRUE(std::regex_match(queued[0].message,
                               std::regex("PANİK src/app/run\\.cpp:[0-9]+:[0-9]+: ORVANE_TEST_CRASH: deneme paniği")))
      << queued[0].message;
  ASSERT_TRUE(queued[0].detail.has_value());
  EXPECT_NE(queued[0].detail->find("\n  0: "), std::string::npos);  // with its backtrace
  EXPECT_FALSE(queued[0].attach_log);
  EXPECT_NE(log_text().find("ERROR orvane_desktop_lib::logging: PANİK "), std::string::npos);

  auto next = start_ready();
  queued = reports();
  ASSERT_EQ(queued.size(), 1u);  // no unclean-exit report besides it
  EXPECT_TRUE(queued[0].attach_log);
  EXPECT_EQ(queued[0].context->at("crashed"), "1");
  EXPECT_NE(log_text().find("önceki oturum panikle çöktü; panik raporu günlükle gidecek"), std::string::npos);
  next->signal(SIGUSR1);
  EXPECT_EQ(next->wait_exit(kExitLimit), 0);
}

TEST_F(Program, TestCrashNeedsExactlyPanic) {
  for (const char* value : {"Panic", "panic!", "xpanic", ""}) {
    auto child = start_standin({}, {{"ORVANE_TEST_CRASH", value}});
    ASSERT_TRUE(child->wait_for_line("ready", 20s)) << value << child->stderr_text();
    child->signal(SIGUSR1);
    EXPECT_EQ(child->wait_exit(kExitLimit), 0);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(Program, ShutdownWatchdogEndsAHangingShell) {
  auto child = start_ready({{"ORVANE_STANDIN_SHELL", "hang"}});
  const auto begin = std::chrono::steady_clock::now();
  child->signal(SIGUSR1);
  child->signal(SIGUSR1);  // a second request does nothing more
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 3900ms);
  const std::string log = log_text();
  EXPECT_NE(log.find(" WARN orvane_desktop_lib: kapanış süre sınırını aştı; süreç zorla kapatılıyor"),
            std::string::npos);
  size_t ready_lines = 0;
  for (size_t p = 0; (p = log.find("kapanış hazır", p)) != std::string::npos; ++p) ++ready_lines;
  EXPECT_EQ(ready_lines, 1u);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  // The watchdog's warning became a report, but the next start finds no marker: no unclean exit.
  auto next = start_ready();
  for (const auto& r : reports()) EXPECT_NE(r.kind, "unclean_exit");
  next->signal(SIGUSR1);
  EXPECT_EQ(next->wait_exit(kExitLimit), 0);
}

// Another process that keeps the report queue's lock (a stalled instance, an installer's `--report`)
// holds up no exit path and no start-up step: the program goes on after a short wait, and what was
// already queued on disk stays.
class HeldQueue : public Program {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensure_private_dir(data()));
    reporting::QueuedReport queued;
    queued.id = "diskte-0";
    queued.kind = "error";
    queued.code = "ui";
    queued.message = "önceden kuyrukta";
    queued.at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(platform::write_file_atomic(queue_file(), reporting::reports_to_json_text({queued})));
    on_disk_ = platform::read_file(queue_file());
  }
  std::unique_ptr<LockHolder> hold_queue() {
    return std::make_unique<LockHolder>(data() / "pending-reports.json.lock");
  }
  std::optional<std::string> on_disk_;
};

TEST_F(HeldQueue, ReportSwitchStillEnds) {
  auto holder = hold_queue();
  auto child = start_program({"--report", "kurulum bozuldu"});
  ASSERT_EQ(child->wait_exit(kExitLimit), 0) << child->stderr_text();
  EXPECT_EQ(platform::read_file(queue_file()), on_disk_);
}

TEST_F(HeldQueue, AStartUpPanicStillEndsTheProcess) {
  if (!config::is_dev_build()) GTEST_SKIP() << "the test crash exists only in development builds";
  auto holder = hold_queue();
  auto crash = start_program({}, {{"ORVANE_TEST_CRASH", "panic"}});
  ASSERT_EQ(crash->wait_exit(kExitLimit), 101) << crash->stderr_text();
  EXPECT_NE(crash->stderr_text().find("PANİK "), std::string::npos);
  EXPECT_EQ(platform::read_file(queue_file()), on_disk_);
}

TEST_F(HeldQueue, TheShutdownWatchdogStillEndsTheProcess) {
  auto child = start_ready({{"ORVANE_STANDIN_SHELL", "hang"}});  // ended only by the watchdog
  auto holder = hold_queue();
  child->signal(SIGUSR1);
  ASSERT_EQ(child->wait_exit(kExitLimit), 0) << child->stderr_text();
  EXPECT_NE(log_text().find(" WARN orvane_desktop_lib: kapanış süre sınırını aştı; süreç zorla kapatılıyor"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(platform::read_file(queue_file()), on_disk_);
}

// The unclean-exit report found at start-up waits in memory and is written with the next report once
// the other process has let the queue go.
TEST_F(HeldQueue, AStartAfterAnUncleanExitFinishesAndQueuesItsReportLater) {
  ASSERT_TRUE(platform::write_file_atomic(marker(), R"({"version":"0.1.0","startedAt":"2026-01-01T00:00:00Z"})"));
  auto holder = hold_queue();
  auto child = start_ready();
  EXPECT_EQ(platform::read_file(queue_file()), on_disk_);
  holder->release();
  child->signal(SIGUSR2);
  ASSERT_TRUE(child->wait_for_line("emit client-report-queued null", 20s)) << child->stdout_text();
  child->signal(SIGUSR1);
  ASSERT_EQ(child->wait_exit(kExitLimit), 0);
  const auto queued = reports();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].id, "diskte-0");
  EXPECT_EQ(queued[1].kind, "unclean_exit");
  EXPECT_EQ(queued[1].app_version, "0.1.0");
  EXPECT_EQ(queued[2].message, "deneme uyarısı");
}

}  // namespace
}  // namespace orvane::app
