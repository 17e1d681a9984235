#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "instance/instance_folder_lock.h"
#include "instance/single_instance.h"
#include "logging/tests/log_capture.h"
#include "platform/instance_lock.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::instance {
namespace {

using namespace std::chrono_literals;
using orvane::testing::LogCapture;
using test_support::TempDir;

// A child process that holds the lock until it is told to let go (or killed).
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& runtime) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      auto dir = platform::prepare_instance_dir(runtime / "orvane");
      if (!dir) ::_exit(3);
      auto lock = platform::InstanceLockFile::open(dir.value());
      if (!lock || !lock.value().try_lock()) ::_exit(4);
      (void)!::write(ready[1], "x", 1);
      char c;
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // The end of the pipe whose byte makes the holder let go.
  int release_fd() const { return release_[1]; }
  // Kills the holder and waits until it is gone, and with it its lock.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reap();
  }
  ~LockHolder() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reap();
    ::close(release_[0]);
    ::close(release_[1]);
  }

 private:
  void reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int release_[2];
};

TEST(SingleInstance, FirstStartIsPrimaryWithTheShowSignalAndLogsNothing) {
  auto& capture = LogCapture::install();
  capture.clear();
  TempDir runtime;
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane");
  EXPECT_EQ(outcome.kind, InstanceKind::Primary);
  EXPECT_TRUE(outcome.show_signal.has_value());
  EXPECT_TRUE(capture.events().empty());
}

TEST(SingleInstance, AnInstanceFolderThatIsNotOursRunsWithoutTheLock) {
  auto& capture = LogCapture::install();
  capture.clear();
  TempDir tmp;  // an instance folder that is a symbolic link is not used
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "orvane");
  EXPECT_EQ(acquire_single_instance_in(tmp.path() / "orvane").kind, InstanceKind::NoLock);
  EXPECT_TRUE(capture.contains(logging::Level::Warn, "orvane_desktop_lib::instance", "tek örnek kilidi kurulamadı"));
}

// A first instance that holds the lock and listens on the show signal; `shows` is whether its window
// comes forward. The listener thread outlives the test, so what it touches is its own: the count of the
// signals it took, and, for an instance that is closing (`releases`), a copy of the pipe end whose byte
// makes the holder let go of the lock.
struct RunningInstance {
  RunningInstance(const std::filesystem::path& runtime, bool shows, bool releases = false) : holder(runtime) {
    auto listener = platform::ShowSignal::create(runtime / "orvane");
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    const int release = releases ? ::dup(holder.release_fd()) : -1;
    start_show_signal_listener(std::move(listener.value()), [signals = signals, shows, release] {
      signals->fetch_add(1);
      if (release >= 0) (void)!::write(release, "x", 1);
      return shows;
    });
  }
  std::shared_ptr<std::atomic<int>> signals = std::make_shared<std::atomic<int>>(0);
  LockHolder holder;
};

// A clock that moves only when the test says so, and counts how often it was read.
class StepClock final : public base::Clock {
 public:
  uint64_t now_us() const override {
    const uint64_t now = now_us_.load();
    reads_.fetch_add(1);
    return now;
  }
  void advance_ms(uint64_t ms) { now_us_.fetch_add(ms * 1000); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<uint64_t> now_us_{1'000'000'000};
  mutable std::atomic<int> reads_{0};
};

// A second start running on its own thread against a StepClock.
class SecondStart {
 public:
  SecondStart(const std::filesystem::path& runtime, std::chrono::milliseconds wait)
      : outcome_(std::async(std::launch::async, [this, dir = runtime / "orvane", wait] {
          return acquire_single_instance_in(dir, wait, clock_);
        })) {}
  ~SecondStart() {
    // A start still waiting after a failed check is let go, so that the test ends.
    clock_.advance_ms(kLockWait.count() * 1000);
  }
  bool ended_within(std::chrono::milliseconds limit) { return outcome_.wait_for(limit) == std::future_status::ready; }
  bool still_waiting() { return outcome_.wait_for(0s) != std::future_status::ready; }
  // Once its clock has been read, the start has set its deadline.
  bool waiting_on_its_clock() {
    return test_support::wait_until([this] { return clock_.reads() > 0; }, 20s);
  }
  InstanceOutcome outcome() { return outcome_.get(); }
  StepClock& clock() { return clock_; }

 private:
  StepClock clock_;
  std::future<InstanceOutcome> outcome_;
};

TEST(SingleInstance, SecondStartEndsOnceTheFirstHasShownItsWindow) {
  TempDir runtime;
  RunningInstance first(runtime.path(), /*shows=*/true);
  // Its clock stands still, so only the first instance's answer can end the wait.
  SecondStart second(runtime.path(), 1ms);
  ASSERT_TRUE(second.ended_within(60s));
  auto outcome = second.outcome();
  EXPECT_EQ(outcome.kind, InstanceKind::AlreadyRunning);
  EXPECT_FALSE(outcome.show_signal.has_value());
  EXPECT_EQ(first.signals->load(), 1);
}

// Without an answer the start waits for exactly its time on its clock, then gives up.
TEST(SingleInstance, SecondStartGivesUpAfterItsWaitWhenTheFirstDoesNotShow) {
  TempDir runtime;
  // A window that did not come forward (a main thread that is stuck, say).
  RunningInstance first(runtime.path(), /*shows=*/false);
  SecondStart second(runtime.path(), 600ms);
  ASSERT_TRUE(second.waiting_on_its_clock());
  ASSERT_TRUE(test_support::wait_until([&] { return first.signals->load() == 1; }, 20s));
  second.clock().advance_ms(599);
  EXPECT_TRUE(second.still_waiting());
  second.clock().advance_ms(1);
  ASSERT_TRUE(second.ended_within(60s));
  EXPECT_EQ(second.outcome().kind, InstanceKind::AlreadyRunning);
  EXPECT_EQ(first.signals->load(), 1);
}

TEST(SingleInstance, SecondStartWithNobodyListeningGivesUpAfterItsWait) {
  TempDir runtime;
  LockHolder holder(runtime.path());
  SecondStart second(runtime.path(), 300ms);
  ASSERT_TRUE(second.waiting_on_its_clock());
  second.clock().advance_ms(299);
  EXPECT_TRUE(second.still_waiting());
  second.clock().advance_ms(1);
  ASSERT_TRUE(second.ended_within(60s));
  EXPECT_EQ(second.outcome().kind, InstanceKind::AlreadyRunning);
}

TEST(SingleInstance, LockReleasedWhileWaitingIsTakenOver) {
  auto& capture = LogCapture::install();
  capture.clear();
  TempDir runtime;
  // The first instance is closing: it does not show its window, and lets go of the lock when the
  // waiting start signals it, which it does only after finding the lock taken, so the release always
  // falls inside the wait.
  RunningInstance first(runtime.path(), /*shows=*/false, /*releases=*/true);
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane", 60s);
  EXPECT_EQ(outcome.kind, InstanceKind::Primary);
  EXPECT_TRUE(outcome.show_signal.has_value());
  EXPECT_TRUE(capture.contains(logging::Level::Info, "orvane_desktop_lib::instance",
                               "önceki örnek kapanıyordu; kilit devralındı"));
}

TEST(SingleInstance, LockOfAKilledInstanceIsFreeAtOnce) {
  TempDir runtime;
  LockHolder holder(runtime.path());
  holder.kill();
  auto& capture = LogCapture::install();
  capture.clear();
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane", 5000ms);
  EXPECT_EQ(outcome.kind, InstanceKind::Primary);
  // Taken at the first try: a lock found held is only ever taken over after a wait, which logs.
  EXPECT_FALSE(capture.contains(logging::Level::Info, "orvane_desktop_lib::instance",
                                "önceki örnek kapanıyordu; kilit devralındı"));
}

}  // namespace
}  // namespace orvane::instance
