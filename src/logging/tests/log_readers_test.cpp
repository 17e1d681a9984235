#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logging/char_boundary.h"
#include "logging/log_readers.h"
#include "logging/utf8.h"
#include "test_support/temp_dir.h"

namespace orvane::logging {
namespace {

using test_support::TempDir;

void put(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(LastLines, SplittingRules) {
  struct Case {
    std::string text;
    size_t n;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc"}, {"a\r\nb\r\n", 5, "a\nb"}, {"a\n\nb", 3, "a\n\nb"},  // empty lines in between count
      {"a\nb", 1, "b"},                                                              // the last line needs no line feed
      {"a\rb\n", 1, "a\rb"},                                                         // a lone carriage return stays
      {"", 3, std::nullopt},    {"a\n", 0, std::nullopt},  {"\n", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.n), c.expected) << c.text;
}

class LogReaders : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return tmp_.path() / "orvane-desktop.log"; }
  std::filesystem::path older() const { return tmp_.path() / "orvane-desktop.log.1"; }
  TempDir tmp_;
};

TEST_F(LogReaders, TailOfThePreviousSessionWithoutThisSessionsLines) {
  const std::string previous = numbered_lines(1, 300);
  put(log(), previous + "this session\n");
  const PreviousLogNote note{true, previous.size(), {}};
  auto tail = read_log_tail_at(log(), note, 200);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail, numbered_lines(101, 300).substr(0, numbered_lines(101, 300).size() - 1));
}

TEST_F(LogReaders, TailFromTheOlderGenerationAfterRotation) {
  put(older(), numbered_lines(1, 5));
  put(log(), "new\n");
  auto tail = read_log_tail_at(log(), PreviousLogNote{true, 5000000, {}}, 2);
  EXPECT_EQ(tail, "line 4\nline 5");
  std::filesystem::remove(older());
  EXPECT_FALSE(read_log_tail_at(log(), PreviousLogNote{true, 5000000, {}}, 2).has_value());
}

TEST_F(LogReaders, TailOfTheCurrentFileWhenNoneExistedAtStart) {
  put(log(), "own 1\nown 2\n");
  EXPECT_EQ(read_log_tail_at(log(), PreviousLogNote{}, 10), "own 1\nown 2");
  EXPECT_EQ(read_log_tail_at(log(), std::nullopt, 1), "own 2");
  std::filesystem::remove(log());
  EXPECT_FALSE(read_log_tail_at(log(), std::nullopt, 1).has_value());
}

TEST_F(LogReaders, DamagedBytesAreReplacedNotDropped) {
  put(log(), "ok\nbad \xff here\n");
  EXPECT_EQ(read_log_tail_at(log(), std::nullopt, 5), "ok\nbad \xEF\xBF\xBD here");
  put(older(), "old \xfe\n");
  EXPECT_EQ(merged_log_text_at(log(), 1000),
            "===== önceki oturum (orvane-desktop.log.1) =====\nold \xEF\xBF\xBD\n\n"
            "===== bugünkü oturum (orvane-desktop.log) =====\nok\nbad \xEF\xBF\xBD here\n");
}

TEST_F(LogReaders, MergedTextIsTheCurrentFileAloneWithoutAnOlderOne) {
  put(log(), "0123456789");
  EXPECT_EQ(merged_log_text_at(log(), 100), "0123456789");
  EXPECT_EQ(merged_log_text_at(log(), 4), "6789");
  put(older(), "");
  EXPECT_EQ(merged_log_text_at(log(), 100), "0123456789");
  std::filesystem::remove(log());
  EXPECT_EQ(merged_log_text_at(log(), 100), "");
}

TEST_F(LogReaders, MergedTextBudgetsTheOlderGenerationAndCutsAtCharacters) {
  const std::string head = "===== önceki oturum (orvane-desktop.log.1) =====\n";
  const std::string mid = "\n===== bugünkü oturum (orvane-desktop.log) =====\n";
  put(older(), "abcdef");
  put(log(), "XYZ");
  EXPECT_EQ(merged_log_text_at(log(), 1000), head + "abcdef" + mid + "XYZ");
  // The final cut bounds the whole text, headers included.
  EXPECT_EQ(merged_log_text_at(log(), 7), "===\nXYZ");
  EXPECT_EQ(merged_log_text_at(log(), 7 + mid.size()), "cdef" + mid + "XYZ");

  // The current file alone exceeds the limit: both headers still appear before the final cut.
  put(log(), std::string(20, 'c'));
  EXPECT_EQ(merged_log_text_at(log(), 10), std::string(10, 'c'));

  // A cut inside a multi-byte character starts at the next character.
  put(older(), "");
  put(log(), "aşb€c😀d");
  const std::string text = "aşb€c😀d";                  // 1+2+1+3+1+4+1 = 13 bytes
  EXPECT_EQ(merged_log_text_at(log(), 12), "şb€c😀d");  // cut at byte 1, a boundary
  EXPECT_EQ(merged_log_text_at(log(), 11), "b€c😀d");   // cut at byte 2 lands inside "ş"
  EXPECT_EQ(merged_log_text_at(log(), 8), "c😀d");      // cut at byte 5 inside "€"
  EXPECT_EQ(merged_log_text_at(log(), 4), "d");        // cut at byte 9 inside "😀"
  EXPECT_LE(merged_log_text_at(log(), 4).size(), 4u);
}

// The older generation gets what the whole current file leaves of the limit (10 bytes here). Where
// the current file is longer and the cut falls inside a character, the bytes the cut drops of that
// character must not let any of the headers back in.
TEST_F(LogReaders, TheOlderGenerationsBudgetIsWhatTheWholeCurrentFileLeaves) {
  const std::pair<std::string, std::string> cases[] = {
      // {current file, merged text}
      {"é" + std::string(9, 'a'), std::string(9, 'a')},  // cut inside a two-byte character
      {"€" + std::string(9, 'a'), std::string(9, 'a')},  // three bytes
      {"😀" + std::string(9, 'a'), std::string(9, 'a')},  // four bytes, cut after its third
      {"😀" + std::string(7, 'a'), std::string(7, 'a')},  // four bytes, cut after its first
      {std::string(10, 'a'), std::string(10, 'a')},      // the current file fills the limit exactly
      // Shorter than the limit: the older generation's "x" fits, and the final cut keeps the last
      // byte of the header after it.
      {"é" + std::string(7, 'a'), "\né" + std::string(7, 'a')},
  };
  put(older(), "x");
  for (const auto& [current, merged] : cases) {
    put(log(), current);
    EXPECT_EQ(merged_log_text_at(log(), 10), merged) << current;
  }
}

TEST_F(LogReaders, LargeFilesKeepTheLimit) {
  put(log(), std::string(2000000, 'c'));
  put(older(), std::string(500000, 'p'));
  const std::string merged = merged_log_text_at(log(), kLogBundleBytes);
  EXPECT_EQ(merged.size(), kLogBundleBytes);
  EXPECT_EQ(merged.substr(merged.size() - 2000000), std::string(2000000, 'c'));
  // What precedes the current file is at most 97,152 bytes of the older one plus the headers,
  // cut from the front.
  EXPECT_NE(merged.find("===== bugünkü oturum"), std::string::npos);
  EXPECT_EQ(merged.find("===== önceki oturum"), std::string::npos);
}

// The system's files, counting every byte asked for.
class CountingFiles final : public LogFileAccess {
 public:
  std::optional<uint64_t> size(const std::filesystem::path& path) override { return system_log_files().size(path); }
  std::optional<std::string> read(const std::filesystem::path& path, uint64_t offset, size_t length) override {
    asked += length;
    return system_log_files().read(path, offset, length);
  }
  uint64_t asked = 0;
};

// A file of `hole` zero bytes that take no disk space, then `tail`.
void put_sparse(const std::filesystem::path& p, uint64_t hole, const std::string& tail) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(hole)), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(hole)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST_F(LogReaders, HugeLogsAreReadOnlyAsFarBackAsTheResultReaches) {
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  const std::string last = "\n" + numbered_lines(1, 300);
  put_sparse(log(), kGiB, last + "this session\n");
  put_sparse(older(), kGiB, "\nolder end\n");

  CountingFiles files;
  const PreviousLogNote note{true, kGiB + last.size(), {}};
  const auto tail = read_log_tail_at(log(), note, 200, files);
  EXPECT_TRUE(tail == numbered_lines(101, 300).substr(0, numbered_lines(101, 300).size() - 1));
  EXPECT_LE(files.asked, kLogTailWindowBytes);

  files.asked = 0;
  const std::string merged = merged_log_text_at(log(), kLogBundleBytes, files);
  EXPECT_EQ(merged.size(), kLogBundleBytes);
  EXPECT_TRUE(merged.ends_with(last + "this session\n"));
  EXPECT_LE(files.asked, kLogBundleBytes);

  // After a rotation the tail comes from the end of the older generation, as far back as needed.
  files.asked = 0;
  EXPECT_TRUE(read_log_tail_at(log(), PreviousLogNote{true, 2 * kGiB, {}}, 1, files) == "older end");
  EXPECT_LE(files.asked, kLogTailWindowBytes);
}

TEST_F(LogReaders, ReadingFromTheEndGivesWhatTheWholeFilesGive) {
  // Whole files through the rules of the bundle: both decoded, the older one cut to what the
  // current leaves, headers, then the final cut.
  const auto whole_file_bundle = [&](size_t max) {
    const auto cut = [](std::string t, size_t keep) {
      return t.size() <= keep ? t : t.substr(next_char_boundary(t, t.size() - keep));
    };
    std::ifstream a(older(), std::ios::binary), b(log(), std::ios::binary);
    const std::string prev{std::istreambuf_iterator<char>(a), {}}, cur{std::istreambuf_iterator<char>(b), {}};
    std::string out;
    if (!prev.empty()) {
      out = "===== önceki oturum (orvane-desktop.log.1) =====\n" + cut(prev, cur.size() > max ? 0 : max - cur.size()) +
            "\n===== bugünkü oturum (orvane-desktop.log) =====\n";
    }
    return cut(out + cur, max);
  };
  std::string current, previous;
  for (int i = 0; i < 40000; ++i) current += "satır " + std::to_string(i) + " çğüşöı €😀\n";
  for (int i = 0; i < 30000; ++i) previous += "önceki " + std::to_string(i) + "\n";
  put(log(), current);
  put(older(), previous);
  for (size_t max : {size_t(100), size_t(1000001), current.size() - 1, current.size() + 3, current.size() + 100000,
                     kLogBundleBytes}) {
    EXPECT_EQ(merged_log_text_at(log(), max), whole_file_bundle(max)) << max;
  }
  const auto tail = read_log_tail_at(log(), std::nullopt, 200);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(*tail + "\n", current.substr(current.size() - tail->size() - 1));
  EXPECT_TRUE(tail->starts_with("satır 39800 "));
}

}  // namespace
}  // namespace orvane::logging
