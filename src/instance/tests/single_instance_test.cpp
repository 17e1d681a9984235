#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "instance/instance_folder_lock.h"
#include "instance/single_instance.h"
#include "logging/tests/log_capture.h"
#include "platform/instance_lock.h"
#include "test_support/temp_dir.h"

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

TEST(SingleInstance, SecondStartEndsOnceTheFirstHasShownItsWindow) {
  TempDir runtime;
  RunningInstance first(runtime.path(), /*shows=*/true);
  // The answer ends the wait: only a lost answer runs it out.
  const auto begin = std::chrono::steady_clock::now();
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane", 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
  EXPECT_EQ(outcome.kind, InstanceKind::AlreadyRunning);
  EXPECT_FALSE(outcome.show_signal.has_value());
  EXPECT_EQ(first.signals->load(), 1);
}

TEST(SingleInstance, SecondStartGivesUpAfterItsWaitWhenTheFirstDoesNotShow) {
  TempDir runtime;
  // A window that did not come forward (a main thread that is stuck, say).
  RunningInstance first(runtime.path(), /*shows=*/false);
  const auto begin = std::chrono::steady_clock::now();
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane", 600ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 600ms);
  EXPECT_EQ(outcome.kind, InstanceKind::AlreadyRunning);
  for (int i = 0; i < 2000 && first.signals->load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(first.signals->load(), 1);
}

TEST(SingleInstance, SecondStartWithNobodyListeningGivesUpAfterItsWait) {
  TempDir runtime;
  LockHolder holder(runtime.path());
  const auto begin = std::chrono::steady_clock::now();
  auto outcome = acquire_single_instance_in(runtime.path() / "orvane", 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  EXPECT_EQ(outcome.kind, InstanceKind::AlreadyRunning);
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
