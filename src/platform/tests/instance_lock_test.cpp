#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/boot_time.h"
#include "platform/instance_lock.h"
#include "platform/show_signal.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::platform {
namespace {

using orvane::testing::file_mode;
using test_support::TempDir;

TEST(InstanceDir, CreatedPrivateAndRefusedWhenNotOurs) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path());
  ASSERT_TRUE(dir.has_value()) << to_string(dir.error());
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A wider mode on our own folder is narrowed.
  std::filesystem::permissions(dir.value(), std::filesystem::perms(0777));
  ASSERT_TRUE(prepare_instance_dir(tmp.path()).has_value());
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A symbolic link in its place is refused, not followed.
  TempDir other;
  std::filesystem::create_directory(other.path() / "target");
  std::filesystem::create_directory_symlink(other.path() / "target", other.path() / "orvane");
  auto link = prepare_instance_dir(other.path());
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, PlatformErrorKind::NotAFolder);
  EXPECT_EQ(to_string(link.error()), (other.path() / "orvane").string() + " is not a folder");

  TempDir third;
  {
    std::FILE* f = std::fopen((third.path() / "orvane").c_str(), "w");
    std::fclose(f);
  }
  auto file = prepare_instance_dir(third.path());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, PlatformErrorKind::NotAFolder);

  // A runtime folder that does not exist fails in the system call, which names itself.
  auto missing = prepare_instance_dir(third.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()),
            "mkdir " + (third.path() / "missing" / "orvane").string() + ": " + std::strerror(ENOENT));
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
    if (!lock || !lock.value().try_lock()) ::_exit(3);
    lock.value().hold_forever();
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto mine = InstanceLockFile::open(dir);
  ASSERT_TRUE(mine.has_value());
  auto state = mine.value().try_lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state.value(), LockState::HeldElsewhere);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  state = mine.value().try_lock();
  ASSERT_TRUE(state.has_value());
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
    ASSERT_TRUE(stale.has_value());
  }
  auto signal = ShowSignal::create(dir);  // the leftover socket file does not block binding
  ASSERT_TRUE(signal.has_value()) << to_string(signal.error());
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
