/*
 * Checks which data folder follows from the environment, that created folders and files get modes
 * 0700 and 0600, and how atomic writes treat temporary files and failures. It also covers the
 * narrowing of permissions on existing files. The tests on files build their own TempDir, act
 * through the platform functions and judge the result by mode, content or folder listing. The
 * umask belongs to the whole process, so the test that clears it sets 022 again afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "platform/data_dirs.h"
#include "platform/lock_down.h"
#include "platform/private_files.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::platform {
namespace {

using orvane::testing::file_mode;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(DataDirs, FollowXdgDataHomeThenHome) {
  // An empty optional is kept apart from an empty string, which has a row of its own. An empty
  // `expected` means that no data folder can be named.
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/Orvane"},
      {std::nullopt, "/h", "/h/.local/share/Orvane"},
      {"relative/data", "/h", "/h/.local/share/Orvane"},  // a relative value is not a data home
      {"", "/h", "/h/.local/share/Orvane"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = orvane_data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      EXPECT_FALSE(dir.has_value());
    }
  }
  ScopedEnv xdg("XDG_DATA_HOME", "/d");
  // Both folders share the base but not the last part: with /d here, orvane_data_dir would give
  // /d/Orvane.
  EXPECT_EQ(app_data_dir()->string(), "/d/com.orvane.desktop");
}

TEST(PrivateFiles, FoldersAndFilesArePrivateFromTheStart) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(ensure_private_dir(dir));
  // The same call also created the folder in between, so that one must be private as well.
  EXPECT_EQ(file_mode(tmp.path() / "a"), 0700u);
  EXPECT_EQ(file_mode(dir), 0700u);

  ::umask(0);  // even with a permissive umask nothing becomes readable by others
  ASSERT_TRUE(write_file_atomic(dir / "f", "one"));
  // With umask 0 the system takes no bits away, so 0600 can only come from the writer itself.
  EXPECT_EQ(file_mode(dir / "f"), 0600u);
  EXPECT_EQ(read_file(dir / "f").value(), "one");
  ASSERT_TRUE(write_file_atomic(dir / "f", "two"));
  EXPECT_EQ(read_file(dir / "f").value(), "two");
  int fd = open_append_private(dir / "g");
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(file_mode(dir / "g"), 0600u);
  ::umask(022);

  // No temporary files are left behind.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  // Just f and g: two atomic writes of f and one opened g add no further names.
  EXPECT_EQ(entries, 2u);

  EXPECT_TRUE(remove_file(dir / "f"));
  // The second removal finds nothing and says so by returning false.
  EXPECT_FALSE(remove_file(dir / "f"));
  EXPECT_FALSE(read_file(dir / "f").has_value());
}

TEST(PrivateFiles, TemporaryFilesLeftByAKilledWriteGoAtTheNextWrite) {
  TempDir tmp;
  const auto dir = tmp.path();
  // Makes an empty file and, when `old` is set, moves both its access and modification times back.
  // A failed ASSERT leaves only the lambda, not the test.
  const auto make = [&](const std::string& name, bool old) {
    {
      std::FILE* f = std::fopen((dir / name).c_str(), "w");
      std::fclose(f);
    }
    if (old) {
      const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001: long abandoned
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    }
  };
  make(".f.Ab3xZ9", true);      // a write of f killed before its rename
  make(".f.Qw12er", false);     // a write of f in progress in another process right now
  make(".g.Ab3xZ9", true);      // another file's: left to that file's next write
  make(".f.Ab3xZ9.bak", true);  // not a name the writer makes
  make(".f.short", true);
  ASSERT_TRUE(write_file_atomic(dir / "f", "new"));
  std::set<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
  // Only .f.Ab3xZ9 goes: it is old and has six characters after ".f.", while .f.short has five and
  // .f.Ab3xZ9.bak ten. A set is compared because a directory listing has no fixed order.
  EXPECT_EQ(left, (std::set<std::string>{"f", ".f.Qw12er", ".g.Ab3xZ9", ".f.Ab3xZ9.bak", ".f.short"}));
  EXPECT_EQ(read_file(dir / "f").value(), "new");
}

TEST(PrivateFiles, AtomicWriteIntoAFileInPlaceOfAFolderFails) {
  TempDir tmp;
  ASSERT_TRUE(write_file_atomic(tmp.path() / "plain", "x"));
  EXPECT_FALSE(write_file_atomic(tmp.path() / "plain" / "child", "y"));
  // An existing path is not enough for success; it has to be a folder.
  EXPECT_FALSE(ensure_private_dir(tmp.path() / "plain"));
}

TEST(LockDown, NarrowsFoldersAndFilesButNotLinks) {
  TempDir tmp;
  const auto dir = tmp.path() / "d";
  std::filesystem::create_directory(dir);
  // The modes are set explicitly because the umask shapes those of new entries, and they must
  // start wider than the expected result.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  const auto file = dir / "f";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  const auto outside = tmp.path() / "outside";
  {
    std::FILE* f = std::fopen(outside.c_str(), "w");
    std::fclose(f);
  }
  std::filesystem::permissions(outside, std::filesystem::perms(0644));
  std::filesystem::create_symlink(outside, dir / "link");

  lock_down_folder(dir);
  lock_down_folder(file);
  lock_down_folder(dir / "link");
  lock_down_folder(tmp.path() / "missing");
  EXPECT_EQ(file_mode(dir), 0700u);
  EXPECT_EQ(file_mode(file), 0600u);
  // A mode change that followed the link would have left 0600 here.
  EXPECT_EQ(file_mode(outside), 0644u);
}

}  // namespace
}  // namespace orvane::platform
