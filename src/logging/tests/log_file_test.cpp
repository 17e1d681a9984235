#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "logging/log_file.h"
#include "logging/log_file_steps.h"
#include "platform/private_files.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::logging {
namespace {

using orvane::testing::file_mode;
using test_support::ScopedEnv;
using test_support::TempDir;

void write_bytes(const std::filesystem::path& p, size_t n, char c) {
  std::ofstream(p, std::ios::binary) << std::string(n, c);
}

TEST(LogFile, PathFollowsTheDataFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", "/data");
  EXPECT_EQ(log_file_path()->string(), "/data/Orvane/orvane-desktop.log");
  EXPECT_EQ(older_generation_path(*log_file_path()).string(), "/data/Orvane/orvane-desktop.log.1");
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(log_file_path().has_value());
  EXPECT_FALSE(take_log_note(log_file_path()).exists);
}

TEST(LogFile, RotationHappensOnlyAboveFourMebibytes) {
  struct Case {
    size_t size;
    bool rotated;
  };
  for (const Case c : {Case{0, false}, Case{kRotateAboveBytes, false}, Case{kRotateAboveBytes + 1, true}}) {
    TempDir tmp;
    const auto log = tmp.path() / "Orvane" / "orvane-desktop.log";
    std::filesystem::create_directories(log.parent_path());
    write_bytes(log, c.size, 'n');
    write_bytes(older_generation_path(log), 10, 'o');

    const PreviousLogNote note = take_log_note(log);
    int fd = open_log_file_at(log);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);

    EXPECT_TRUE(note.exists);
    EXPECT_EQ(note.size, c.size);
    const auto current = platform::read_file(log).value();
    const auto older = platform::read_file(older_generation_path(log)).value();
    if (c.rotated) {
      EXPECT_EQ(current, "x");
      EXPECT_EQ(older.size(), c.size);  // the big file replaced the older generation
    } else {
      EXPECT_EQ(current.size(), c.size + 1);  // appended to
      EXPECT_EQ(older, std::string(10, 'o'));
    }
  }
}

// Private whether the folder is made now or was there already, open to others.
TEST(LogFile, CreatedPrivateWithItsFolder) {
  for (const bool folder_there : {false, true}) {
    TempDir tmp;
    const auto log = tmp.path() / "share" / "Orvane" / "orvane-desktop.log";
    if (folder_there) {
      std::filesystem::create_directories(log.parent_path());
      ::chmod(log.parent_path().c_str(), 0755);
    }
    ::umask(0);
    int fd = open_log_file_at(log);
    ::umask(022);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(file_mode(log), 0600u) << folder_there;
    EXPECT_EQ(file_mode(log.parent_path()), 0700u) << folder_there;
  }
}

// A standard error whose reader has gone (a closed pipe) loses its lines; the program goes on, and
// the file still gets every line.
TEST(LogFileDeathTest, AStandardErrorWithoutReaderDoesNotEndTheProgram) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        LogSink::instance().write("eins\n");
        LogSink::instance().write("zwei\n");
        std::ifstream file(tmp.path() / "Orvane" / "orvane-desktop.log");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ::_exit(text == "eins\nzwei\n" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A standard error whose reader has stopped reading (a pipe nobody drains) takes what it can; the
// program goes on past the pipe's capacity, and the file still gets every line. (Before, the
// writes waited for the reader forever: the alarm ends such a child.)
TEST(LogFileDeathTest, AStandardErrorNobodyReadsDoesNotStopTheProgram) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  EXPECT_EXIT(
      {
        ::alarm(20);
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::dup2(ends[1], STDERR_FILENO);  // ends[0] stays open and is never read
        const std::string line(999, 'x');
        for (int i = 0; i < 300; ++i) LogSink::instance().write(line + "\n");
        std::ifstream file(tmp.path() / "Orvane" / "orvane-desktop.log");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ::_exit(text.size() == 300u * 1000 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogFile, NoFileWhenTheFolderCannotBeMade) {
  TempDir tmp;
  write_bytes(tmp.path() / "Orvane", 1, 'f');  // a file where the folder should be
  EXPECT_EQ(open_log_file_at(tmp.path() / "Orvane" / "orvane-desktop.log"), -1);
}

TEST(LogFile, NoteIsSetOnceAndKeepsTheFirstState) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  std::filesystem::create_directories(tmp.path() / "Orvane");
  write_bytes(tmp.path() / "Orvane" / "orvane-desktop.log", 7, 'a');
  EXPECT_FALSE(previous_log_note().has_value());
  note_previous_log();
  write_bytes(tmp.path() / "Orvane" / "orvane-desktop.log", 100, 'b');
  note_previous_log();
  ASSERT_TRUE(previous_log_note().has_value());
  EXPECT_TRUE(previous_log_note()->exists);
  EXPECT_EQ(previous_log_note()->size, 7u);
  EXPECT_GT(previous_log_note()->modified.time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace orvane::logging
