/*
 * Runs the session store against an in-memory credential store and a temporary directory, so that
 * each outcome of the credential store can be set by hand. A test sets the fake's entry or errors,
 * calls the session store, then checks the returned value, the fake's entry, the file on disk and
 * the captured log. The log capture is shared by the tests, so it is emptied before each one.
 * Several tests rely on that, since they take an empty log as proof that nothing was warned about.
 */
#include "session/session_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logging/tests/log_capture.h"
#include "platform/private_files.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::session {
namespace {

using orvane::testing::file_mode;
using orvane::testing::LogCapture;

// A credential store whose answers the test sets.
class FakeSecrets final : public SecretStore {
 public:
  // A set error wins over the entry and stays in force for later calls until the test resets it.
  base::Expected<std::string, SecretError> read() override {
    if (read_error) return base::unexpected(*read_error);
    // The true flag marks a missing entry, which the session store takes as a normal answer
    // without a warning; the tests' failures carry false and do cause one.
    if (!entry) return base::unexpected(SecretError{true, "no entry"});
    return *entry;
  }
  base::Expected<void, SecretError> write(const std::string& secret) override {
    // Returns before the entry is touched, so a failed write leaves the earlier entry in place.
    if (write_error) return base::unexpected(*write_error);
    entry = secret;
    return {};
  }
  base::Expected<void, SecretError> remove() override {
    if (remove_error) return base::unexpected(*remove_error);
    if (!entry) return base::unexpected(SecretError{true, "no entry"});
    entry.reset();
    return {};
  }
  std::optional<std::string> entry;
  std::optional<SecretError> read_error, write_error, remove_error;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::install().clear(); }
  std::filesystem::path dir() const { return tmp.path() / "com.orvane.desktop"; }
  std::filesystem::path file() const { return dir() / "session.json"; }
  // The mode is set by chmod after writing, so the umask cannot alter it. The folder has to come
  // first because ofstream creates no directories.
  void put_file(const std::string& text, mode_t mode = 0600) {
    platform::ensure_private_dir(dir());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads it.
    std::ofstream(file()) << text;
    ::chmod(file().c_str(), mode);
  }
  bool warned(const char* message) const {
    return LogCapture::install().contains(logging::Level::Warn, "orvane_desktop_lib::session", message);
  }
  test_support::TempDir tmp;
  FakeSecrets secrets;
  // Must stay below tmp and secrets: members are initialized in declaration order, and this
  // initializer uses both.
  SessionStore store{secrets, file()};
};

TEST_F(Session, AWorkingStoreKeepsTheValueAndRemovesAnOldFile) {
  put_file("old");
  ASSERT_TRUE(store.store(R"({"token":"t1"})").has_value());
  EXPECT_EQ(secrets.entry, R"({"token":"t1"})");
  EXPECT_EQ(store.read(), R"({"token":"t1"})");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(LogCapture::install().events().empty());
}

TEST_F(Session, AFailingStoreWriteFallsBackToAPrivateFileWithAWarning) {
  secrets.write_error = SecretError{false, "keyring locked"};
  ASSERT_TRUE(store.store(R"({"token":"t2"})").has_value());
  EXPECT_TRUE(warned("oturum sır deposuna yazılamadı; dosyaya düşülüyor"));
  EXPECT_EQ(platform::read_file(file()), R"({"token":"t2"})");
  EXPECT_EQ(file_mode(file()), 0600);
  EXPECT_EQ(file_mode(dir()), 0700);
  // The refused write left the fake without an entry, so this value can only come from the file.
  EXPECT_EQ(store.read(), R"({"token":"t2"})");

  put_file("older", 0644);  // a file left readable by others is narrowed before it is written
  ASSERT_TRUE(store.store("v3").has_value());
  EXPECT_EQ(file_mode(file()), 0600);
  EXPECT_EQ(platform::read_file(file()), "v3");
}

TEST_F(Session, WhatReadingAnswers) {
  // The strings holding a NUL are built with an explicit length of 3; from a plain literal, " \0 "
  // would end at the NUL and become a single space, which is blank and would turn the expected
  // result around.
  const struct {
    const char* what;
    std::optional<std::string> entry;
    std::optional<SecretError> read_error;
    std::optional<std::string> file;
    std::optional<std::string> want;
    bool warns;
  } cases[] = {
      {"the entry", "E", std::nullopt, "F", "E", false},
      {"an empty entry gives way to the file", "", std::nullopt, "F", "F", false},
      {"no entry: the file, untrimmed", std::nullopt, std::nullopt, " F \n", " F \n", false},
      {"an unreadable store: the file, with a warning", std::nullopt, SecretError{false, "bus gone"}, "F", "F", true},
      {"a blank file is no value", std::nullopt, std::nullopt, " \t\r\n", std::nullopt, false},
      {"an ideographic space is blank", std::nullopt, std::nullopt, "\u3000", std::nullopt, false},
      {"no-break and em spaces are blank", std::nullopt, std::nullopt, "\u00a0\u2003\n", std::nullopt, false},
      {"a blank entry gives way to the file", "\u2028 \u0085", std::nullopt, "F", "F", false},
      {"a value beside such blanks is kept whole", std::nullopt, std::nullopt, "\u3000F\u00a0", "\u3000F\u00a0", false},
      {"a NUL character is no blank", std::nullopt, std::nullopt, std::string(" \0 ", 3), std::string(" \0 ", 3),
       false},
      {"a file that is not UTF-8 is no value", std::nullopt, std::nullopt, "\xff\xfe", std::nullopt, false},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    LogCapture::install().clear();
    secrets.entry = c.entry;
    secrets.read_error = c.read_error;
    // Rows share one fixture, so the previous row's file must go or a row without a file would
    // read it.
    std::filesystem::remove(file());
    if (c.file) put_file(*c.file);
    EXPECT_EQ(store.read(), c.want) << c.what;
    // Compared both ways: rows with false also prove that the warning is absent.
    EXPECT_EQ(warned("oturum sır deposundan okunamadı"), c.warns) << c.what;
  }
}

TEST_F(Session, ClearRemovesBothAndNeverFails) {
  store.clear();  // nothing exists: no warning either
  EXPECT_TRUE(LogCapture::install().events().empty());
  secrets.entry = "E";
  put_file("F");
  store.clear();
  EXPECT_EQ(secrets.entry, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The entry is already gone here, but the fake checks this error first, so the removal still
  // counts as failed. The file must be deleted all the same.
  secrets.remove_error = SecretError{false, "bus gone"};
  put_file("F");
  store.clear();
  EXPECT_TRUE(warned("oturum sır deposundan silinemedi"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Session, FallbackErrors) {
  secrets.write_error = SecretError{false, "no keyring"};
  SessionStore without_folder(secrets, std::nullopt);
  EXPECT_EQ(without_folder.store("v").error(), "uygulama veri dizini yok");

  // A regular file in the middle of the path makes creating the folder fail, whatever the user's
  // permissions.
  std::ofstream(tmp.path() / "blocker") << "a file where the folder should be";
  SessionStore blocked(secrets, tmp.path() / "blocker" / "com.orvane.desktop" / "session.json");
  const auto refused = blocked.store("v");
  ASSERT_FALSE(refused.has_value());
  // rfind from position 0 gives 0 only when the text starts with this prefix; the detail after it
  // is left open.
  EXPECT_EQ(refused.error().rfind("veri dizini açılamadı: ", 0), 0u) << refused.error();
}

TEST_F(Session, AWriteThatFailsHalfwayLeavesNoFile) {
  secrets.write_error = SecretError{false, "no keyring"};
  put_file("previous");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ kills the process; ignored, the oversized write fails with an error that
  // the store can report.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privileges. Both settings are
  // restored before the assertions, because a failing ASSERT leaves the function at once.
  small.rlim_cur = 4;  // the value is longer than a file may grow
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto written = store.store("a value longer than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().rfind("oturum dosyası yazılamadı: ", 0), 0u) << written.error();
  // The earlier content "previous" must not survive either, so a later read finds neither a stale
  // nor a cut-off session.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace orvane::session
