/*
 * Drives the report queue through its real file, from one thread, several threads and several
 * processes. queue_report cuts and scrubs a report, folds it into a matching error or appends it,
 * and keeps the queue at 20 entries; pending_client_reports lists it and ack_client_reports
 * removes it by id. These operations share a lock file, and changes made while another process
 * holds it wait in memory until a later operation can write them. The install id, kept in its own
 * file beside the queue, is covered too.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "reporting/queue_file.h"
#include "reporting/report_queue.h"
#include "platform/tests/file_mode.h"
#include "platform/tests/lock_holder.h"
#include "reporting/tests/report_fixture.h"

namespace orvane::reporting {
namespace {

using orvane::testing::file_mode;
using test_support::ScopedEnv;

using Queue = ReportFolder;
using namespace std::chrono_literals;

// A short wait for the queue's cross-process lock, for the life of the object.
class QueueLockWait {
 public:
  // The wait is a setting outside the object. The destructor puts back 1500 ms, not the value
  // found before, so these objects must not be nested; copying is deleted because a copy's
  // destructor would end the short wait early.
  explicit QueueLockWait(std::chrono::milliseconds wait) { detail::set_queue_lock_wait(wait); }
  ~QueueLockWait() { detail::set_queue_lock_wait(1500ms); }
  QueueLockWait(const QueueLockWait&) = delete;
  QueueLockWait& operator=(const QueueLockWait&) = delete;
};

// The switch is off when the value, with white space trimmed, is exactly "0". Other values leave
// reports on, among them "00", "false", an empty string and a byte that is not valid UTF-8.
TEST_F(Queue, SwitchOffOnlyForZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {" 0 ", false},  {"0", false}, {"\t0\n", false},
                        {"00", true},         {"false", true}, {"", true},   {"\xff", true}};
  for (const auto& c : cases) {
    ScopedEnv env("ORVANE_REPORTS", c.value);
    EXPECT_EQ(queue_report("error", "ui", "bir"), c.on);
    EXPECT_EQ(pending_client_reports().size(), c.on ? 1u : 0u);
    ack_client_reports({});
    // Each case starts without a file, so a report stored by one case cannot be counted in the
    // next.
    std::filesystem::remove(queue_file());
  }
}

TEST_F(Queue, FileIsPrivateCompactAndHoldsTheReport) {
  ::umask(0);
  ASSERT_TRUE(queue_report("error", "install", "kurulum adımı başarısız"));
  ::umask(022);
  // The umask was 0 during the write, so it removed no permission bits: these modes come from the
  // code that creates the file and the folder.
  EXPECT_EQ(file_mode(queue_file()), 0600u);
  EXPECT_EQ(file_mode(dir()), 0700u);
  const auto text = queue_text().value();
  EXPECT_EQ(text, reports_to_json_text(stored()));  // compact, no line break at the end
  EXPECT_EQ(text.substr(0, 8), "[{\"id\":\"");
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_TRUE(std::regex_match(r.id, std::regex("[0-9a-f]{32}-[0-9]+"))) << r.id;
  EXPECT_EQ(r.kind, "error");
  EXPECT_EQ(r.code, "install");
  EXPECT_EQ(r.message, "kurulum adımı başarısız");
  EXPECT_EQ(r.detail, std::nullopt);
  EXPECT_TRUE(std::regex_match(r.at, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"))) << r.at;
  EXPECT_FALSE(r.attach_log);
  EXPECT_EQ(r.context, std::nullopt);
}

TEST_F(Queue, IdsCountUpWithinTheProcess) {
  ASSERT_TRUE(queue_report("panic", "a", "x"));
  ASSERT_TRUE(queue_report("panic", "a", "y"));
  auto reports = stored();
  ASSERT_EQ(reports.size(), 2u);
  // An id is 32 hex digits, a dash and a counter. The hex part differs from id to id even within
  // one process, while the counter grows by one.
  auto counter = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
  EXPECT_EQ(counter(reports[1].id), counter(reports[0].id) + 1);
  EXPECT_NE(reports[0].id.substr(0, 32), reports[1].id.substr(0, 32));
}

TEST_F(Queue, LimitsCutByCharactersAfterTrimmingAndScrubAfterwards) {
  std::string turkish;
  for (int i = 0; i < 2500; ++i) turkish += "ş";
  // 8 characters of scheme and 92 of "c" make 100, over the limit of 80 for a code.
  const std::string code = "https://" + std::string(92, 'c');  // 100 characters, an address
  ASSERT_TRUE(queue_report("error", code, turkish, "\n" + std::string(25000, 'd'), std::nullopt));
  auto r = stored().at(0);
  EXPECT_EQ(r.code, code.substr(0, 80));   // cut, not scrubbed
  EXPECT_EQ(r.message.size(), 2000u * 2);  // 2,000 two-byte characters
  // The detail was a line break and 25,000 characters. Trimming comes before cutting: the other
  // order would spend one place on the line break and leave 19,999.
  EXPECT_EQ(r.detail->size(), 20000u);

  std::filesystem::remove(queue_file());
  // The address is cut first, then scrubbed: the stored text ends with "<url>".
  const std::string message = std::string(1990, 'm') + " http://host/path";
  ASSERT_TRUE(queue_report("error", std::nullopt, message));
  r = stored().at(0);
  EXPECT_EQ(r.message, std::string(1990, 'm') + " <url>");
  EXPECT_EQ(r.code, std::nullopt);
}

// Two errors match when kind, code and message agree with each run of digits masked: "3 kez" and
// "12 kez" both read "# kez". The first report keeps its own message and detail; a match adds to
// its "repeat" count and sets "lastAt".
TEST_F(Queue, RepeatsFoldIntoTheFirstMatchingError) {
  ASSERT_TRUE(queue_report("error", "ui", "bağlantı 3 kez koptu"));
  ASSERT_TRUE(queue_report("error", "ui", "bağlantı 12 kez koptu"));
  auto reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "bağlantı 3 kez koptu");
  EXPECT_EQ(reports[0].context->at("repeat"), "2");
  // 20 characters is the length of a time such as 2026-01-01T00:00:00Z.
  EXPECT_EQ(reports[0].context->at("lastAt").size(), 20u);
  ASSERT_TRUE(queue_report("error", "ui", "bağlantı 7 kez koptu", "ayrıntı", Context{{"level", "warn"}}));
  reports = stored();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].context->at("repeat"), "3");
  EXPECT_EQ(reports[0].context->count("level"), 0u);  // the folded report's context is dropped
  EXPECT_EQ(reports[0].detail, std::nullopt);

  // Another code, another kind: no folding.
  ASSERT_TRUE(queue_report("error", "stream", "bağlantı 3 kez koptu"));
  ASSERT_TRUE(queue_report("error", std::nullopt, "bağlantı 3 kez koptu"));
  ASSERT_TRUE(queue_report("panic", "ui", "bağlantı 3 kez koptu"));
  ASSERT_TRUE(queue_report("panic", "ui", "bağlantı 3 kez koptu"));
  // The folded error, the errors with code "stream" and with no code, and two panics: panics do
  // not fold, even when identical.
  EXPECT_EQ(stored().size(), 5u);
}

// A count that is missing or cannot be read stands for one earlier occurrence, so the next value
// is 2. A leading plus sign is accepted, while a minus sign or a space makes the text unreadable.
// At the largest 64-bit value the count stays put instead of wrapping to 0.
TEST(FoldRepeatedReport, StoredCountersAreReadSafely) {
  struct Case {
    std::optional<std::string> stored;
    std::string next;
  };
  const Case cases[] = {{std::nullopt, "2"},
                        {"abc", "2"},
                        {"5", "6"},
                        {"+5", "6"},
                        {"-5", "2"},
                        {"", "2"},
                        {" 5", "2"},
                        {"18446744073709551614", "18446744073709551615"},
                        {"18446744073709551615", "18446744073709551615"},  // saturates
                        {"99999999999999999999", "2"}};                    // not a 64-bit number
  for (const auto& c : cases) {
    QueuedReport queued;
    queued.kind = "error";
    queued.message = "a 1";
    if (c.stored) queued.context = Context{{"repeat", *c.stored}};
    std::vector<QueuedReport> queue{queued};
    QueuedReport fresh = queued;
    fresh.message = "a 2";
    fresh.at = "later";
    // The copy took over the queued report's context; dropping it makes sure the new count comes
    // from the queued entry.
    fresh.context.reset();
    ASSERT_TRUE(fold_repeated_report(queue, fresh));
    EXPECT_EQ(queue[0].context->at("repeat"), c.next) << c.stored.value_or("(none)");
    EXPECT_EQ(queue[0].context->at("lastAt"), "later");
  }
}

// Past 20 entries the oldest error goes first, and the oldest report of any kind goes when the
// queue holds no error. The newly added report takes part in this choice, so among 20 panics a new
// error is itself the oldest error, and queue_report still returns true.
TEST_F(Queue, TrimmingPrefersTheOldestError) {
  std::vector<QueuedReport> panics;
  for (int i = 0; i < 20; ++i) panics.push_back(report("panic", "p" + std::to_string(i), "id" + std::to_string(i)));
  store(panics);
  ASSERT_TRUE(queue_report("error", "ui", "yeni"));
  auto reports = stored();
  ASSERT_EQ(reports.size(), 20u);  // the new error was the only one, and goes again at once
  for (const auto& r : reports) EXPECT_EQ(r.kind, "panic");

  ASSERT_TRUE(queue_report("panic", "ui", "yeni panik"));
  reports = stored();
  ASSERT_EQ(reports.size(), 20u);
  EXPECT_EQ(reports.front().id, "id1");  // the oldest report went
  EXPECT_EQ(reports.back().message, "yeni panik");

  auto mixed = panics;
  // The error sits behind five older panics and must still be the one to go.
  mixed[5] = report("error", "eski hata", "old-error");
  store(mixed);
  ASSERT_TRUE(queue_report("error", "ui", "başka"));
  reports = stored();
  ASSERT_EQ(reports.size(), 20u);
  for (const auto& r : reports) EXPECT_NE(r.id, "old-error");
  EXPECT_EQ(reports.back().message, "başka");
}

TEST_F(Queue, CorruptFileCountsAsEmptyAndIsReplacedOrDeleted) {
  std::filesystem::create_directories(dir());
  // This is valid JSON, but an entry with just these three fields does not parse as a report, and
  // the whole file then counts as empty.
  platform::write_file_atomic(queue_file(), R"([{"id":"a","kind":"error","message":"m"}])");
  EXPECT_TRUE(pending_client_reports().empty());
  EXPECT_TRUE(queue_text().has_value());  // left unchanged by reading
  ASSERT_TRUE(queue_report("error", "ui", "tek"));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].message, "tek");

  platform::write_file_atomic(queue_file(), "not json");
  // Acknowledging against an unreadable file leaves an empty queue, and an empty queue is stored
  // as no file.
  ack_client_reports({"x"});
  EXPECT_FALSE(queue_text().has_value());
}

TEST_F(Queue, ReportsWithoutIdGetOneWhenListed) {
  auto a = report("error", "a", "keep");
  auto b = report("error", "b");
  // Cleared after the call, because report() replaces an empty id with a fresh one.
  b.id = "";
  store({a, b});
  auto listed = pending_client_reports();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "keep");
  EXPECT_TRUE(std::regex_match(listed[1].id, std::regex("[0-9a-f]{32}-[0-9]+")));
  // Saving matters because the caller acknowledges by the id it was shown: an id made up anew at
  // each listing would never match.
  EXPECT_EQ(stored(), listed);  // saved with the new id
}

TEST_F(Queue, AcknowledgingRemovesOnlyTheGivenIds) {
  store({report("error", "a", "A"), report("error", "b", "B"), report("error", "c", "C")});
  const auto before = queue_text();
  ack_client_reports({"nope"});
  // The comparison is on the raw text, so an id that matches nothing must leave the file's bytes
  // as they were.
  EXPECT_EQ(queue_text(), before);
  ack_client_reports({});
  EXPECT_EQ(queue_text(), before);
  ack_client_reports({"B"});
  auto left = stored();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "A");
  EXPECT_EQ(left[1].id, "C");
  ScopedEnv off("ORVANE_REPORTS", "0");  // acknowledging does not look at the switch
  ack_client_reports({"C", "A"});
  // Removing the last report deletes the file instead of leaving an empty array.
  EXPECT_FALSE(queue_text().has_value());
  ack_client_reports({"A"});  // nothing there: harmless
}

// With neither variable set there is no place to store anything. Each operation must then return
// its empty answer without failing: false, an empty list, or the fixed id "unknown-install".
TEST_F(Queue, NothingWithoutADataFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(queue_report("error", "ui", "x"));
  EXPECT_TRUE(pending_client_reports().empty());
  EXPECT_EQ(load_install_id(), "unknown-install");
  ack_client_reports({"x"});
}

TEST_F(Queue, InstallIdIsKeptTrimmedAndReplacedWhenTooShort) {
  const std::string first = load_install_id();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(load_install_id(), first);
  EXPECT_EQ(file_mode(dir() / "install-id"), 0600u);

  // A stored id need not be 32 hex digits: after trimming, these 20 characters are long enough to
  // be kept. "abc" and the seven digits below are too short and get replaced, in the file as well.
  platform::write_file_atomic(dir() / "install-id", "  elle-yazilmis-kimlik \n");
  EXPECT_EQ(load_install_id(), "elle-yazilmis-kimlik");
  platform::write_file_atomic(dir() / "install-id", "abc");
  const std::string replaced = load_install_id();
  EXPECT_TRUE(std::regex_match(replaced, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(platform::read_file(dir() / "install-id"), replaced);
  platform::write_file_atomic(dir() / "install-id", "1234567\n");  // 7 bytes after trimming
  EXPECT_NE(load_install_id(), "1234567");
}

TEST_F(Queue, InstallIdThatCannotBeStoredStaysTheSameForTheProcess) {
  // Something in the way of the file (as root, a read-only folder does not stop a write).
  std::filesystem::create_directories(dir() / "install-id");
  // A directory with the file's name blocks both reading and writing it. The new id is then kept
  // in memory, so repeated calls agree although nothing reaches the disk.
  const std::string first = load_install_id();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(load_install_id(), first);
  EXPECT_EQ(load_install_id(), first);
  // Permission bits do not stop root from writing, so this part would prove nothing there.
  if (::geteuid() != 0) {
    // A read-only data folder of a new place.
    test_support::TempDir other;
    ScopedEnv xdg("XDG_DATA_HOME", other.path().string());
    std::filesystem::create_directories(other.path() / "Orvane");
    std::filesystem::permissions(other.path() / "Orvane", std::filesystem::perms(0500));
    const std::string there = load_install_id();
    // The id kept in memory belongs to its data folder, so a different folder gets a different
    // one.
    EXPECT_NE(there, first);
    EXPECT_EQ(load_install_id(), there);
    std::filesystem::permissions(other.path() / "Orvane", std::filesystem::perms(0700));
  }
  // Once the file can be written, the id kept so far is the one stored.
  std::filesystem::remove(dir() / "install-id");
  // The earlier id must be written here, not a new one, or the install would change its identity
  // in the middle of a run.
  EXPECT_EQ(load_install_id(), first);
  EXPECT_EQ(platform::read_file(dir() / "install-id"), first);
}

// The queue is not re-entrant. A thread inside a queue job that reports again would wait for a
// lock it holds itself, so the inner call returns false at once. The in_queue flag must be down
// again afterwards, or this thread could not queue any more reports.
TEST_F(Queue, ReentryOnOneThreadIsRefusedNotAwaited) {
  bool inner = true;
  ASSERT_TRUE(detail::with_report_queue([&](detail::QueueStore&) { inner = queue_report("error", "ui", "içeride"); }));
  EXPECT_FALSE(inner);
  EXPECT_FALSE(queue_text().has_value());
  EXPECT_FALSE(report_guard().in_queue);
}

// 8 threads with 5 panics each make 40 reports. Panics do not fold, so the limit of 20 alone
// decides how many stay. stored() also fails the test if the file does not parse, which would show
// a torn write.
TEST_F(Queue, ConcurrentReportsKeepDistinctIdsAndAWholeFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i)
        queue_report("panic", "t",
                     std::string(1, static_cast<char>('a' + t)) + std::string(1, static_cast<char>('a' + i)));
    });
  }
  for (auto& th : threads) th.join();
  auto reports = stored();
  EXPECT_EQ(reports.size(), 20u);
  std::set<std::string> ids;
  for (const auto& r : reports) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 20u);
}

TEST_F(Queue, ProcessesQueuingAtOnceLoseNoReport) {
  // Several program instances (a running one and `--report` starts) share the queue file. Each
  // waits its turn here: what a wait that runs out does is the held-queue cases' subject, and on a
  // loaded machine ten processes' turns can take longer than the program's short wait.
  const QueueLockWait patient(60s);
  // 10 * 2 = 20 reports exactly fill the queue, so a missing message means a lost write and not
  // trimming.
  constexpr int kProcesses = 10, kEach = 2;
  // The pipe is the starting signal. read returns once no process holds the write end open, so
  // each child must close its own copy first; otherwise it would wait for itself.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit. Returning from here would make it fork further children and run
    // the fixture's teardown on the folder the parent still uses.
    if (child == 0) {
      ::close(go[1]);
      char byte;
      (void)!::read(go[0], &byte, 1);  // all start together when the pipe closes
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // The call stands before "&& ok", so the second report is still queued when the first one
        // fails.
        ok = queue_report("panic", "p", std::string("süreç ") + char('a' + p) + char('a' + i)) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> messages;
  for (const auto& r : stored()) messages.insert(r.message);
  EXPECT_EQ(messages.size(), size_t(kProcesses * kEach));
}

// Another process that keeps the queue (a stalled instance) holds up no operation for long: what
// changes meanwhile waits in memory on top of what the file holds, and the first operation that
// gets the lock writes it, without losing what was on disk.
TEST_F(Queue, WhileAnotherProcessHoldsTheQueueChangesWaitAndAreWrittenLater) {
  // Each operation below that finds the lock taken gives up after 20 ms instead of 1500 ms.
  const QueueLockWait short_wait(20ms);
  store({report("panic", "diskte", "D1"), report("error", "diskte de", "D2")});
  const auto on_disk = queue_text();
  // The lock is on a file of its own, so replacing or deleting the queue file does not disturb it.
  orvane::testing::LockHolder holder(dir() / "pending-reports.json.lock");

  EXPECT_TRUE(queue_report("error", "ui", "bekleyen"));
  EXPECT_TRUE(queue_report("error", "ui", "bekleyen"));  // folds into the one held back
  EXPECT_EQ(queue_text(), on_disk);
  auto pending = pending_client_reports();
  // Two reports from the file and one held in memory: the listing merges both.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].id, "D1");
  EXPECT_EQ(pending[2].message, "bekleyen");
  EXPECT_EQ(pending[2].context->at("repeat"), "2");
  // D2 is still on disk, yet the listing drops to 2, because the removal is held back in the same
  // way as an added report.
  ack_client_reports({"D2"});
  EXPECT_EQ(queue_text(), on_disk);
  EXPECT_EQ(pending_client_reports().size(), 2u);

  holder.release();
  ASSERT_TRUE(queue_report("panic", "ui", "sonra"));
  const auto written = stored();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].id, "D1");
  // The id shown while the report was in memory must survive the write, so that an acknowledgement
  // for it still matches.
  EXPECT_EQ(written[1].id, pending[2].id);
  EXPECT_EQ(written[1].context->at("repeat"), "2");
  EXPECT_EQ(written[2].message, "sonra");
}

// Held-back changes also go to the file with an operation that changes nothing itself.
TEST_F(Queue, AReadAfterTheHolderLeftWritesWhatWasHeldBack) {
  const QueueLockWait short_wait(20ms);
  store({report("panic", "diskte", "D1")});
  {
    orvane::testing::LockHolder holder(dir() / "pending-reports.json.lock");
    ack_client_reports({"D1"});
    EXPECT_TRUE(queue_report("error", "ui", "bekleyen"));
    // stored() reads the file without the lock, so it still sees D1, although that was
    // acknowledged above.
    EXPECT_EQ(stored().size(), 1u);
  }
  // The removal of D1 and the added error are both applied: 1 - 1 + 1 = 1.
  EXPECT_EQ(pending_client_reports().size(), 1u);
  const auto written = stored();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].message, "bekleyen");
}

TEST_F(Queue, AJobThatThrowsLeavesTheFileWholeAndTheQueueUsable) {
  store({report("error", "a", "A")});
  const auto before = queue_text();
  // The exception does not leave with_report_queue; it comes back as false, and the file keeps its
  // old text.
  EXPECT_FALSE(detail::with_report_queue([](detail::QueueStore&) { throw std::runtime_error("yarıda"); }));
  EXPECT_FALSE(report_guard().in_queue);
  EXPECT_EQ(queue_text(), before);
  // The lock and the guard are free again: the next operations of this thread run and store.
  EXPECT_TRUE(queue_report("error", "ui", "sonraki"));
  EXPECT_EQ(pending_client_reports().size(), 2u);
  ack_client_reports({"A"});
  const auto left = stored();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].message, "sonraki");
}

TEST_F(Queue, VersionIsSetOnceAndCarriedByLaterReports) {
  // The version can be set once per process, so this runs in a child process that EXPECT_EXIT
  // starts; set here directly, it would show up in later tests. The report queued before the call
  // carries no version, and the second call changes nothing.
  EXPECT_EXIT(
      {
        bool ok = !app_version().has_value();
        queue_report("panic", "a", "before");
        set_app_version("1.2.3-dev.4");
        set_app_version("9.9.9");
        queue_report("panic", "a", "after");
        auto r = stored();
        ok = ok && r.size() == 2 && !r[0].app_version && r[1].app_version == "1.2.3-dev.4";
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::reporting
