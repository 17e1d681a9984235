/*
 * Checks the instance folder, its lock, the show signal and the boot time against the real file
 * system, processes and sockets. The lock and signal tests first prepare a folder as a start
 * would, inside a temporary one. Waits of ten seconds are upper bounds for something that must
 * happen, while the shorter ones show that nothing does. Checks with a folder of another user need
 * root and are passed over without it.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/boot_time.h"
#include "platform/instance_lock.h"
#include "platform/runtime_dir.h"
#include "platform/show_signal.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::platform {
namespace {

using orvane::testing::file_mode;
using test_support::TempDir;

TEST(InstanceDir, CreatedPrivateAndRefusedWhenNotOurs) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path() / "orvane");
  ASSERT_TRUE(dir.has_value()) << to_string(dir.error());
  EXPECT_EQ(dir.value(), tmp.path() / "orvane");
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A wider mode on our own folder is narrowed.
  std::filesystem::permissions(dir.value(), std::filesystem::perms(0777));
  // This call finds the folder in place, so mkdir gives EEXIST and the mode check acts: 0777 & 077
  // is 077, not zero.
  ASSERT_TRUE(prepare_instance_dir(tmp.path() / "orvane").has_value());
  EXPECT_EQ(file_mode(dir.value()), 0700u);

  // A symbolic link in its place is refused, not followed.
  TempDir other;
  std::filesystem::create_directory(other.path() / "target");
  std::filesystem::create_directory_symlink(other.path() / "target", other.path() / "orvane");
  // The link's target is a real folder, so following the link would make this call succeed.
  auto link = prepare_instance_dir(other.path() / "orvane");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, PlatformErrorKind::NotAFolder);
  EXPECT_EQ(to_string(link.error()), (other.path() / "orvane").string() + " is not a folder");

  TempDir third;
  {
    std::FILE* f = std::fopen((third.path() / "orvane").c_str(), "w");
    std::fclose(f);
  }
  // mkdir reports EEXIST for a plain file as well; the type check is what turns it down.
  auto file = prepare_instance_dir(third.path() / "orvane");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, PlatformErrorKind::NotAFolder);

  // A parent that does not exist fails in the system call, which names itself.
  auto missing = prepare_instance_dir(third.path() / "missing" / "orvane");
  ASSERT_FALSE(missing.has_value());
  // prepare_instance_dir makes one level and no ancestors, so the missing parent comes back as
  // ENOENT.
  EXPECT_EQ(to_string(missing.error()),
            "mkdir " + (third.path() / "missing" / "orvane").string() + ": " + std::strerror(ENOENT));

  // Another user's folder is refused (only root can make one here).
  if (::geteuid() == 0) {
    std::filesystem::create_directory(third.path() / "theirs");
    // The new owner just has to differ from the effective uid, which is 0 in this branch.
    ASSERT_EQ(::chown((third.path() / "theirs").c_str(), 65534, 65534), 0);
    auto theirs = prepare_instance_dir(third.path() / "theirs");
    ASSERT_FALSE(theirs.has_value());
    EXPECT_EQ(theirs.error().kind, PlatformErrorKind::OtherOwner);
  }
}

// The runtime folder when it is a folder of this user; otherwise every start of the user lands in the
// same private folder under the temp folder.
TEST(InstanceDir, RuntimeFolderOrThePrivateFolderOfTheUser) {
  TempDir runtime, tmp;
  const std::string uid = std::to_string(::geteuid());
  std::filesystem::create_directory(runtime.path() / "theirs");
  // chown is tried as root alone, and may be refused even then; the case that needs the folder is
  // then left out instead of failing.
  const bool can_give_away = ::geteuid() == 0 && ::chown((runtime.path() / "theirs").c_str(), 65534, 65534) == 0;
  {
    std::FILE* f = std::fopen((runtime.path() / "file").c_str(), "w");
    std::fclose(f);
  }
  const struct {
    // nullopt stands for an unset variable, which is a different case from the empty string in the
    // third row.
    std::optional<std::string> runtime_dir;
    std::optional<std::string> tmpdir;
    std::filesystem::path expected;
  } cases[] = {
      {runtime.path().string(), tmp.path().string(), runtime.path() / "orvane"},
      {std::nullopt, tmp.path().string(), tmp.path() / ("orvane-" + uid)},
      {"", tmp.path().string(), tmp.path() / ("orvane-" + uid)},
      {"relative/run", tmp.path().string(), tmp.path() / ("orvane-" + uid)},
      {(runtime.path() / "missing").string(), tmp.path().string(), tmp.path() / ("orvane-" + uid)},
      {(runtime.path() / "file").string(), tmp.path().string(), tmp.path() / ("orvane-" + uid)},
      {std::nullopt, std::nullopt, "/tmp/orvane-" + uid},
      {std::nullopt, "relative/tmp", "/tmp/orvane-" + uid},
  };
  // The first row alone passes the checks on the runtime folder. Empty and relative values fail in
  // runtime_dir, the missing path in stat and the file in S_ISDIR. The last two rows have no
  // absolute TMPDIR either and end at /tmp.
  for (const auto& c : cases) {
    // instance_dir reads the environment on each call, so setting the variables per case is
    // enough.
    test_support::ScopedEnv run("XDG_RUNTIME_DIR", c.runtime_dir);
    test_support::ScopedEnv temp("TMPDIR", c.tmpdir);
    EXPECT_EQ(instance_dir(), c.expected) << c.runtime_dir.value_or("(unset)") << " " << c.tmpdir.value_or("(unset)");
  }
  if (can_give_away) {
    // A runtime folder inherited from another user (su without a login shell) is not used.
    test_support::ScopedEnv run("XDG_RUNTIME_DIR", (runtime.path() / "theirs").string());
    test_support::ScopedEnv temp("TMPDIR", tmp.path().string());
    // The path is absolute and names a real folder, so the owner check is what rejects it.
    EXPECT_EQ(instance_dir(), tmp.path() / ("orvane-" + uid));
  }
}

TEST(InstanceLock, HeldByAnotherProcessUntilItIsKilled) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path() / "orvane").value();
  // The child reports through this pipe that it has the lock; without it the parent could try
  // first and win.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork on purpose: flock belongs to the open file, so a descriptor inherited
    // from the parent would share the lock instead of competing for it.
    auto lock = InstanceLockFile::open(dir);
    // _exit ends the child without running the exit handlers it copied from the test program.
    if (!lock || !lock.value().try_lock()) ::_exit(3);
    lock.value().hold_forever();
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  // Blocks until the child has written its byte, which it does after try_lock and hold_forever.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto mine = InstanceLockFile::open(dir);
  ASSERT_TRUE(mine.has_value());
  auto state = mine.value().try_lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state.value(), LockState::HeldElsewhere);

  ::kill(child, SIGKILL);
  // kill merely sends the signal. Once waitpid returns, the child has ended and its descriptors
  // are closed, so a single non-blocking try is enough below.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The same object tries again: an attempt that found the lock held leaves the descriptor open
  // and usable.
  state = mine.value().try_lock();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state.value(), LockState::Acquired);
  EXPECT_EQ(file_mode(dir / "instance.lock"), 0600u);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ShowSignal, BurstCountsAsOneAndEachOfItIsAnswered) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path() / "orvane").value();
  EXPECT_FALSE(ShowRequest::send(dir).has_value());  // nobody listens
  {
    // The destructor closes the socket but leaves its file in the folder, as an instance that has
    // ended would.
    auto stale = ShowSignal::create(dir);
    ASSERT_TRUE(stale.has_value());
  }
  auto signal = ShowSignal::create(dir);  // the leftover socket file does not block binding
  ASSERT_TRUE(signal.has_value()) << to_string(signal.error());
  std::vector<ShowRequest> burst;
  // Datagrams queue in the listener's socket, so all three sends succeed before anyone waits.
  for (int i = 0; i < 3; ++i) {
    auto request = ShowRequest::send(dir);
    ASSERT_TRUE(request.has_value()) << to_string(request.error());
    // The requests are kept because closing one would close the socket its answer goes to.
    burst.push_back(std::move(request.value()));
  }
  // The first receive takes one request, the next two take the others without blocking, and the
  // fourth finds the queue empty and ends the burst.
  auto requests = signal.value().wait();
  ASSERT_TRUE(requests.has_value());
  EXPECT_EQ(requests->reply_to.size(), 3u);
  EXPECT_FALSE(burst[0].answered(std::chrono::milliseconds(0)));  // not before the answer
  signal.value().answer(*requests);
  for (auto& request : burst) EXPECT_TRUE(request.answered(std::chrono::seconds(10)));

  // Runs in a second thread because wait blocks until a request comes.
  auto second = std::async(std::launch::async, [&] { return signal.value().wait(); });
  // Still waiting after 200 ms shows that the first wait took the whole burst; a request left over
  // would have ended this one at once.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto late = ShowRequest::send(dir);
  ASSERT_TRUE(late.has_value());
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second.get().has_value());
}

// Only the listener's own socket can answer: a datagram from anywhere else to the request's socket
// does not count.
TEST(ShowSignal, AnAnswerFromAnotherSocketDoesNotCount) {
  TempDir tmp;
  auto dir = prepare_instance_dir(tmp.path() / "orvane").value();
  auto signal = ShowSignal::create(dir);
  ASSERT_TRUE(signal.has_value());
  auto request = ShowRequest::send(dir);
  ASSERT_TRUE(request.has_value());
  auto requests = signal.value().wait();
  ASSERT_TRUE(requests.has_value());
  ASSERT_EQ(requests->reply_to.size(), 1u);

  TempDir elsewhere;
  // A fully working listener that differs from the real one just in the path it is bound to.
  auto impostor = ShowSignal::create(elsewhere.path());
  ASSERT_TRUE(impostor.has_value());
  // This datagram does reach the request's socket; the comparison of addresses in answered is what
  // rejects it.
  impostor.value().answer(*requests);
  // The foreign datagram is read and dropped, then the remaining time runs out. The request stays
  // usable, so the real answer still counts below.
  EXPECT_FALSE(request.value().answered(std::chrono::milliseconds(300)));
  signal.value().answer(*requests);
  EXPECT_TRUE(request.value().answered(std::chrono::seconds(10)));
}

TEST(BootTime, LiesInThePast) {
  auto boot = system_boot_time();
  ASSERT_TRUE(boot.has_value());
  // The comparison is strict because the test itself started after the boot.
  EXPECT_LT(*boot, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace orvane::platform
