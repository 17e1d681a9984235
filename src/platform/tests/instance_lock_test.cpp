#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/boot_time.h"
#include "platform/instance_lock.h"
#include "platform/show_signal.h"
#include "platform/tests/test_support.h"

namespace orvane::platform {
namespace {

using orvane::testing::file_mode;
using orvane::testing::TempDir;

TEST(InstanceDir, CreatedPrivateAndRefusedWhenNotOurs) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path());
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A wider mode on our own folder is narrowed.
  std::filesystem::permissions(dir.value(), std::filesystem::perms(0777));
  ASSERT_TRUE(prepare_instance_dir(tmp.path()).ok());
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A symbolic link in its place is refused, not followed.
  TempDir other;
  std::filesystem::create_directory(other.path() / "target");
  std::filesystem::create_directory_symlink(other.path() / "target", other.path() / "orvane");
  EXPECT_FALSE(prepare_instance_dir(other.path()).ok());

  TempDir third;
  { std::FILE* f = std::fopen((third.path() / "orvane").c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(prepare_instance_dir(third.path()).ok());
}

TEST(InstanceLock, HeldByAnotherProcessUntilItIsKilled) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path()).value();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = InstanceLockFile::open(dir);
    if (!lock.ok() || !lock.value().try_lock().ok()) ::_exit(3);
    lock.value().hold_forever();
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto mine = InstanceLockFile::open(dir);
  ASSERT_TRUE(mine.ok());
  auto state = mine.value().try_lock();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LockState::HeldElsewhere);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  state = mine.value().try_lock();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value(), LockState::Acquired);
  EXPECT_EQ(file_mode(dir / "instance.lock"), 0600u);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ShowSignal, BurstCountsAsOneAndAnEarlierSocketIsReplaced) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path()).value();
  send_show_signal(dir);  // nobody listens: silent
  {
    auto stale = ShowSignal::create(dir);
    ASSERT_TRUE(stale.ok());
  }
  auto signal = ShowSignal::create(dir);  // the leftover socket file does not block binding
  ASSERT_TRUE(signal.ok()) << signal.error().message;
  send_show_signal(dir);
  send_show_signal(dir);
  send_show_signal(dir);
  ASSERT_TRUE(signal.value().wait());
  auto second = std::async(std::launch::async, [&] { return signal.value().wait(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  send_show_signal(dir);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(second.get());
}

TEST(BootTime, LiesInThePast) {
  auto boot = system_boot_time();
  ASSERT_TRUE(boot.has_value());
  EXPECT_LT(*boot, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace orvane::platform
