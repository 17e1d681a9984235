/*
 * Checks what run_on_main_thread answers when the poster runs, refuses or drops the job it is
 * handed, and when no poster is set. The posters here call the job on the thread that posts it, so
 * no second thread or event loop is needed. The poster is set through a free function and outlives
 * a test body, so the fixture clears it after each test.
 */
#include "stream/audio/main_thread_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "stream/audio/main_thread_run.h"

namespace orvane::stream::audio {
namespace {

using namespace std::chrono_literals;

base::Expected<void, std::string> starts(bool) {
  return {};
}
base::Expected<void, std::string> fails(bool) {
  return base::unexpected(std::string("no driver"));
}

class MainThreadStartTest : public ::testing::Test {
 protected:
  void TearDown() override { set_main_thread_poster(nullptr); }
};

TEST_F(MainThreadStartTest, Outcomes) {
  struct Case {
    const char* name;
    MainThreadPoster poster;
    std::function<base::Expected<void, std::string>(bool)> start;
    StartOutcome outcome;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no poster", nullptr, &starts, StartOutcome::NoAnswer, ""},
      {"runs",
       [](std::function<void()> job) {
         job();
         return true;
       },
       &starts, StartOutcome::Started, ""},
      {"fails",
       [](std::function<void()> job) {
         job();
         return true;
       },
       &fails, StartOutcome::Failed, "no driver"},
      {"refused", [](std::function<void()>) { return false; }, &starts, StartOutcome::NoAnswer, ""},
      // A job dropped unrun ends the wait at once: with an hour's limit, waiting would hang the test.
      {"dropped",
       [](std::function<void()> job) {
         job = nullptr;
         return true;
       },
       &starts, StartOutcome::NoAnswer, ""},
  };
  for (const auto& c : cases) {
    set_main_thread_poster(c.poster);
    // The hour's limit serves the refused and no-poster rows too: NoAnswer has to come from the
    // poster's reply, since a wait for the limit would stall the run.
    const StartAnswer answer = run_on_main_thread(1h, false, c.start);
    EXPECT_EQ(answer.outcome, c.outcome) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
  }
}

TEST_F(MainThreadStartTest, RestartFlagReachesTheJob) {
  set_main_thread_poster([](std::function<void()> job) {
    job();
    return true;
  });
  // The poster runs the job before it returns, so the flags land here in loop order.
  std::vector<bool> seen;
  for (bool restart : {false, true}) {
    run_on_main_thread(1h, restart, [&](bool r) -> base::Expected<void, std::string> {
      seen.push_back(r);
      return {};
    });
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace orvane::stream::audio
