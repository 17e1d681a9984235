#include <thread>

#include <gtest/gtest.h>

#include "app/exit/exit.h"
#include "logging/pipeline.h"
#include "platform/private_files.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"
#include "reporting/tests/fake_app_handle.h"

namespace orvane::exit {
namespace {

using namespace std::chrono_literals;

class Exit : public ::testing::Test {
 protected:
  Exit() : xdg_("XDG_DATA_HOME", tmp_.path().string()) { platform::write_file_atomic(marker(), "{}"); }
  std::filesystem::path marker() const { return tmp_.path() / "Orvane" / "running"; }
  static void log_to_stderr() {
    logging::install_default_pipeline(std::make_unique<logging::Pipeline>(
        logging::LevelFilter::info(), [](std::string_view l) { (void)!::write(2, l.data(), l.size()); },
        std::vector<logging::Layer>{}));
  }
  test_support::TempDir tmp_;
  test_support::ScopedEnv xdg_;
};

// A shell that never exits and ends its process with 3 at a second exit request, so a duplicate
// fails the test whenever it comes before the watchdog, not only inside some waiting window.
class ShellThatNeverExits : public orvane::testing::FakeAppHandle {
 public:
  void request_exit(int code) override {
    FakeAppHandle::request_exit(code);
    if (exit_requests.load() > 1) ::_exit(3);
  }
};

// The child asks for the exit from several threads at once; one request reaches the shell, the
// marker is gone at once, and the watchdog ends the process with 0 when the shell never exits.
TEST_F(Exit, ShutdownRunsOnceAndTheWatchdogEndsAHangingShell) {
  auto scenario = [this] {
    log_to_stderr();
    auto app = std::make_shared<ShellThatNeverExits>();
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([app] { shutdown(app); });
    for (auto& t : callers) t.join();
    if (std::filesystem::exists(marker())) ::_exit(2);
    (void)test_support::wait_until([&] { return app->last_exit_code.load() != -1; }, 20s);
    if (app->exit_requests.load() != 1 || app->last_exit_code.load() != 0) ::_exit(4);
    // The watchdog's 4 s end the process long before this limit, however loaded the machine.
    std::this_thread::sleep_for(60s);
    ::_exit(5);
  };
  EXPECT_EXIT(
      scenario(), ::testing::ExitedWithCode(0),
      "INFO orvane_desktop_lib: kapanış hazır ms=[0-9]+\n.*WARN orvane_desktop_lib: kapanış süre sınırını aştı; "
      "süreç zorla kapatılıyor\n");
}

TEST_F(Exit, FinalExitEventClearsTheMarkerAndEndsWithZero) {
  orvane::testing::FakeAppHandle app;
  handle_run_event(app, RunEvent::Ready);
  handle_run_event(app, RunEvent::ExitRequested);
  handle_run_event(app, RunEvent::Other);
  EXPECT_TRUE(std::filesystem::exists(marker()));  // nothing but the final exit event acts
  EXPECT_EXIT(handle_run_event(app, RunEvent::Exit), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EXIT(terminate_now(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace orvane::exit
