// The opener against fake browsers on a private PATH: which program ran, with which arguments, and
// what the page is answered.
#include "auth/browser_opener.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "auth/tests/browser_fixture.h"
#include "base/clock.h"
#include "platform/private_files.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;

// The space and the "&" show whether the address reaches the program unsplit and unchanged.
const std::string kAddress = "https://accounts.google.com/o/oauth2/auth?state=s&x=a b";

// Whether the process is gone for good (not even a zombie left), waiting up to about 20 s.
bool fully_ended(pid_t pid) {
  // A zombie keeps its /proc entry until its parent has waited for it, so the missing stat file
  // proves both the end and the reaping.
  return test_support::wait_until(
      [pid] { return !platform::read_file("/proc/" + std::to_string(pid) + "/stat").has_value(); }, 20s, 10ms);
}

class Opener : public ::testing::Test {
 protected:
  // The desktop is fake but the clock is real, so the opener's waits take real time in these
  // tests.
  base::Expected<bool, std::string> open() { return open_in_browser(kAddress, desk.env(), base::steady_clock()); }
  // The handler id, the entry's file name and the program name have to match for the default to
  // lead to this script. No xdg-open is made here; tests that need one add it.
  void chromium_default(const std::string& behaviour) {
    desk.default_handler("config", "chromium.desktop");
    desk.desktop_entry("chromium.desktop", "chromium %U");
    desk.browser("chromium", behaviour);
  }
  FakeDesktop desk;
};

TEST_F(Opener, ChromiumDefaultStillRunningAfterTheWaitIsAnAppWindowAndIsReapedLater) {
  // The sleep must outlast the opener's wait for the result to be true. Through exec it takes over
  // the shell's pid, which makes the recorded pid the one to watch below.
  chromium_default("exec /bin/sleep 1");
  desk.browser("xdg-open", "exit 0");
  // This goes into the test process itself, not into the fake desktop, because a child inherits
  // the real environment. The "unset" record then shows that the variable was removed for the
  // browser, not merely emptied.
  test_support::ScopedEnv loader("LD_LIBRARY_PATH", "/nowhere");
  const auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(*opened);
  EXPECT_EQ(desk.arguments_of("chromium"), (std::vector<std::string>{"--window-size=520,700", "--app=" + kAddress}));
  EXPECT_EQ(desk.record("chromium", "env"), "unset\n");
  // A browser that is still running counts as opened, so no second one may be tried.
  EXPECT_EQ(desk.arguments_of("xdg-open"), std::nullopt);
  const pid_t pid = std::stoi(desk.record("chromium", "pid"));
  EXPECT_TRUE(fully_ended(pid)) << "the browser was left a zombie";
}

TEST_F(Opener, AnotherDefaultGoesToTheUrlHandlerWithTheAddressAsOneArgument) {
  desk.default_handler("config", "firefox.desktop");
  desk.desktop_entry("firefox.desktop", "firefox %u");
  desk.browser("firefox", "exit 0");
  desk.browser("xdg-open", "exit 0");
  const auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // False means opened, but not as an app window.
  EXPECT_FALSE(*opened);
  EXPECT_EQ(desk.arguments_of("xdg-open"), (std::vector<std::string>{kAddress}));
  // The default browser is installed and could run, yet it is left to xdg-open to start it.
  EXPECT_EQ(desk.arguments_of("firefox"), std::nullopt);
}

TEST_F(Opener, AFailingBrowserGivesWayToTheNext) {
  // The script ends at once with a failure code, so the opener moves on. The next program gets the
  // bare address, without chromium's window options.
  chromium_default("exit 1");
  desk.browser("xdg-open", "exit 0");
  const auto opened = open();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_FALSE(*opened);
  EXPECT_TRUE(desk.arguments_of("chromium").has_value());
  EXPECT_EQ(desk.arguments_of("xdg-open"), (std::vector<std::string>{kAddress}));
}

TEST_F(Opener, WhenAllFailOnlyTheLastFailureIsTold) {
  chromium_default("exit 3");
  desk.browser("xdg-open", "exit 4");
  // The shell sends the signal to itself, which covers an end by signal 15 as opposed to an exit
  // code. Firefox is tried after chromium and xdg-open, so exit codes 3 and 4 must not appear in
  // the text.
  desk.browser("firefox", "kill -TERM $$");
  const auto opened = open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "tarayıcı açılamadı (" + (desk.root() / "bin/firefox").string() + ": çıkış signal: 15)");
  // Writing the script again replaces the old one, and the second open() walks the whole list
  // anew.
  desk.browser("firefox", "exit 2");
  EXPECT_EQ(open().error(), "tarayıcı açılamadı (" + (desk.root() / "bin/firefox").string() + ": çıkış exit code: 2)");
}

TEST_F(Opener, AProgramThatCannotStartIsAFailureWithTheSystemsText) {
  const auto xdg = desk.root() / "bin/xdg-open";
  // The execute bit lets the file be found on PATH, but without a "#!" line or a binary header the
  // kernel refuses to execute it.
  std::ofstream(xdg) << "not a program";
  ::chmod(xdg.c_str(), 0700);
  const auto opened = open();
  ASSERT_FALSE(opened.has_value());
  // Only the start of the text is compared, which leaves the system's wording free. The word
  // "çıkış" belongs to programs that started and then ended, so it must be absent here.
  EXPECT_EQ(opened.error().rfind("tarayıcı açılamadı (" + xdg.string() + ": ", 0), 0u) << opened.error();
  EXPECT_EQ(opened.error().find("çıkış"), std::string::npos) << opened.error();
}

TEST_F(Opener, NoBrowserAtAll) {
  // The fake bin folder is empty, so there is nothing to try and the text names no program.
  EXPECT_EQ(open().error(), "tarayıcı bulunamadı");
}

}  // namespace
}  // namespace orvane::auth
