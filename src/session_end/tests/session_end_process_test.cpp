// The real program under a private X server: the session manager's signals and the loss of the display
// end it cleanly; a hard kill leaves the marker for the next start. Also its window fitted to a small
// screen, and under a window manager that frames it late. Every wait is on a condition, with generous
// limits.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/command_output.h"

#include "app/tests/child_process.h"
#include "platform/private_files.h"
#include "session_end/tests/private_x_server.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::session_end {
namespace {

using namespace std::chrono_literals;
using orvane::testing::ChildProcess;
using orvane::testing::kExitLimit;
using orvane::testing::PrivateXServer;
using test_support::wait_until;

constexpr const char* kEndLine = "masaüstü oturumu kapanıyor — uygulama temiz kapanıyor";

// Each look at the program (its log, xwininfo) costs a process or a file read: one every 50 ms.
constexpr auto kWaitLimit = 60s;
constexpr auto kPollStep = 50ms;

class DesktopSession : public ::testing::Test {
 protected:
  std::filesystem::path orvane() const { return home_ / "data/Orvane"; }
  std::filesystem::path marker() const { return orvane() / "running"; }
  std::string log_text() const { return platform::read_file(orvane() / "orvane-desktop.log").value_or(""); }

  // Starts the program on the display and waits until its window is set up.
  std::unique_ptr<ChildProcess> start(const std::string& display) {
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    auto child = std::make_unique<ChildProcess>(
        ORVANE_DESKTOP_BIN, std::vector<std::string>{},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display},
                                                          {"HOME", home_.path().string()},
                                                          {"XDG_DATA_HOME", (home_ / "data").string()},
                                                          {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                                                          {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                          {"WAYLAND_DISPLAY", std::nullopt},
                                                          {"ORVANE_DECORATIONS", std::nullopt},
                                                          {"ORVANE_REPORTS", std::nullopt},
                                                          {"ORVANE_LOG", std::nullopt}});
    const std::size_t before = count(log_text(), "pencere hazır");
    EXPECT_TRUE(wait_until([&] { return count(log_text(), "pencere hazır") > before; }, kWaitLimit, kPollStep))
        << child->stderr_text();
    return child;
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  test_support::TempDir home_{"orvane-session-end"};
};

TEST_F(DesktopSession, SignalsAndDisplayLossEndTheProgramCleanly) {
  const struct {
    const char* what;
    int signal;  // 0: the X server is killed
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"display", 0}};
  for (const auto& c : cases) {
    PrivateXServer x;
    ASSERT_FALSE(x.display().empty());
    auto program = start(x.display());
    ASSERT_TRUE(std::filesystem::exists(marker())) << c.what;
    const std::size_t ends_before = count(log_text(), kEndLine);
    if (c.signal) {
      program->signal(c.signal);
    } else {
      x.kill();
    }
    EXPECT_EQ(program->wait_exit(kExitLimit), 0) << c.what << "\n" << program->stderr_text();
    EXPECT_EQ(count(log_text(), kEndLine), ends_before + 1) << c.what;
    EXPECT_NE(log_text().find(std::string("cause=") + c.what), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(marker())) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(orvane() / "pending-reports.json"));  // no start saw an unclean end
}

TEST_F(DesktopSession, AHardKillLeavesTheMarkerAndTheNextStartReportsIt) {
  PrivateXServer x;
  ASSERT_FALSE(x.display().empty());
  auto first = start(x.display());
  first->signal(SIGKILL);
  EXPECT_EQ(first->wait_exit(kExitLimit), 128 + SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(marker()));
  auto second = start(x.display());
  const auto reports = platform::read_file(orvane() / "pending-reports.json").value_or("");
  EXPECT_NE(reports.find("\"unclean_exit\""), std::string::npos) << reports;
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait_exit(kExitLimit), 0);
}

TEST_F(DesktopSession, OnASmallScreenTheWindowIsFittedAndCentred) {
  PrivateXServer x("1024x768x24");
  ASSERT_FALSE(x.display().empty());
  auto program = start(x.display());
  // No window manager runs, so there is no frame: 1154 x 900 by 768 / 900 gives 984 x 768 at (20, 0).
  std::string info;
  EXPECT_TRUE(wait_until(
      [&] {
        info = test_support::command_output("xwininfo -display " + x.display() + " -name Orvane 2>/dev/null");
        return info.find("Width: 984\n") != std::string::npos && info.find("Height: 768\n") != std::string::npos &&
               info.find("Absolute upper-left X:  20\n") != std::string::npos &&
               info.find("Absolute upper-left Y:  0\n") != std::string::npos;
      },
      kWaitLimit, kPollStep))
      << info;
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(kExitLimit), 0);
}

// A window manager that frames the window 300 ms after it asks to be mapped, with a frame of
// 16 x 39 on a work area of 1366 x 728: 1154 x 900 becomes 883 x 689 inside an 899 x 728 frame at
// (233, 0), and the window asks to be mapped at that size and place already, so nothing jumps.
TEST_F(DesktopSession, UnderAWindowManagerThatFramesLateTheFitCountsTheFrame) {
  PrivateXServer x("1366x768x24");
  ASSERT_FALSE(x.display().empty());
  ChildProcess wm(LATE_FRAME_WM_BIN, {"300", "8", "8", "31", "8", "1366", "728"}, {{"DISPLAY", x.display()}});
  ASSERT_TRUE(wm.wait_for_line("ready", kWaitLimit)) << wm.stderr_text();
  auto program = start(x.display());
  ASSERT_TRUE(wm.wait_for_line("map ", kWaitLimit, true));
  EXPECT_TRUE(wm.wait_for_line("framed 899x728+233+0", kWaitLimit)) << wm.stdout_text();
  EXPECT_EQ(wm.stdout_text(), "ready\nmap 883x689+233+0\nframed 899x728+233+0\n");
  std::string info;
  EXPECT_TRUE(wait_until(
      [&] {
        info = test_support::command_output("xwininfo -display " + x.display() + " -name Orvane 2>/dev/null");
        return info.find("Width: 883\n") != std::string::npos && info.find("Height: 689\n") != std::string::npos &&
               info.find("Absolute upper-left X:  241\n") != std::string::npos &&
               info.find("Absolute upper-left Y:  31\n") != std::string::npos;
      },
      kWaitLimit, kPollStep))
      << info;
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(kExitLimit), 0);
}

}  // namespace
}  // namespace orvane::session_end
