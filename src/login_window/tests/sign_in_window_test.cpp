/*
 * Checks the accepted title shape and the timing of the closing loop without a real desktop or
 * real waiting. The fixture's sleep callback advances a manual clock, and the fake desktop reads
 * the same clock to decide which windows exist at each pass. Tests plan the windows, call run(),
 * then inspect the closed ids, the number of passes and the captured log.
 */
#include "login_window/sign_in_window.h"

#include <map>

#include <gtest/gtest.h>

#include "logging/tests/log_capture.h"

namespace orvane::login_window {
namespace {

using orvane::testing::LogCapture;

TEST(SignInWindowTitle, Shape) {
  const struct {
    std::string title;
    bool ok;
  } cases[] = {
      {"Orvane \xc2\xb7 a1B2c3", true},
      {"Orvane \xc2\xb7 x", true},
      {"Orvane \xc2\xb7 abcdefghijkl", true},    // 12
      {"Orvane \xc2\xb7 abcdefghijklm", false},  // 13
      {"Orvane \xc2\xb7 ", false},
      {"Orvane \xc2\xb7 ab-cd", false},
      {"Orvane \xc2\xb7 ab cd", false},
      {"Orvane \xc2\xb7 \xc3\xa7", false},  // ç
      {"orvane \xc2\xb7 abc", false},
      {"Orvane . abc", false},
      {"Orvane \xc2\xb7  abc", false},
      {" Orvane \xc2\xb7 abc", false},
      {"Orvane \xc2\xb7 abc ", false},
      {"Orvane", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sign_in_window_title(c.title), c.ok) << c.title;
}

// A desktop whose windows appear at given clock times; closing is recorded.
class FakeDesktop final : public TopLevelWindows {
 public:
  explicit FakeDesktop(const base::Clock& clock) : clock_(clock) {}
  struct Planned {
    std::uint64_t id;
    std::string title;
    bool visible;
    std::uint64_t appears_ms;
  };
  std::vector<Entry> list() override {
    ++passes;
    std::vector<Entry> out;
    for (const auto& p : planned) {
      if (clock_.now_ms() - start_ >= p.appears_ms) out.push_back(Entry{p.id, p.title, p.visible});
    }
    return out;
  }
  // Only records the request; the window stays in later lists, so a second pass would show up as a
  // repeated id.
  void close(std::uint64_t id) override { closed.push_back(id); }
  std::vector<Planned> planned;
  std::vector<std::uint64_t> closed;
  int passes = 0;

 private:
  const base::Clock& clock_;
  // Planned times count from construction, whatever the clock reads then. clock_ must stay
  // declared above this member, because its initializer reads the clock through it.
  std::uint64_t start_ = clock_.now_ms();
};

class CloseSignIn : public ::testing::Test {
 protected:
  // Drops lines captured by earlier tests, which could otherwise satisfy or break the logged()
  // checks.
  void SetUp() override { LogCapture::install().clear(); }
  void run() {
    // Advancing the clock here is what lets the loop reach its deadline; a callback that did
    // nothing would leave it running forever when no window matches.
    close_sign_in_window(desktop, title, clock, [&](std::uint64_t ms) { clock.advance_ms(ms); });
  }
  bool logged(const char* message) const {
    return LogCapture::install().contains(logging::Level::Info, "orvane_desktop_lib::auth", message);
  }
  const std::string title = "Orvane \xc2\xb7 k3y9Zq";
  base::ManualClock clock;
  // Declared after clock, since its constructor already reads the time.
  FakeDesktop desktop{clock};
};

TEST_F(CloseSignIn, ClosesEveryVisibleMatchAtTheFirstPassAndLeavesTheRest) {
  // Windows 1 and 4 match. The others differ by suffix, by being hidden, by a trailing space or by
  // having no title.
  desktop.planned = {{1, title, true, 0},       {2, "Orvane \xc2\xb7 other", true, 0},
                     {3, title, false, 0},      {4, title, true, 0},
                     {5, title + " ", true, 0}, {6, "", true, 0}};
  run();
  EXPECT_EQ(desktop.closed, (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(desktop.passes, 1);
  EXPECT_TRUE(logged("giriş penceresi kapatıldı"));
}

TEST_F(CloseSignIn, AWindowThatOpensLaterIsClosedAtALaterPass) {
  desktop.planned = {{7, title, true, 1000}};
  run();
  EXPECT_EQ(desktop.closed, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(desktop.passes, 8);  // at 0, 150, ... 1050 ms
  EXPECT_TRUE(logged("giriş penceresi kapatıldı"));
}

TEST_F(CloseSignIn, AWindowThatOpensAfterThreeSecondsIsNotClosed) {
  // One millisecond after the last pass at 3000 ms; the next check, at 3150 ms, is past the
  // deadline, so the window is never listed.
  desktop.planned = {{8, title, true, 3001}};
  run();
  EXPECT_TRUE(desktop.closed.empty());
  EXPECT_TRUE(logged("giriş penceresi bulunamadı"));
  EXPECT_FALSE(logged("giriş penceresi kapatıldı"));
}

}  // namespace
}  // namespace orvane::login_window
