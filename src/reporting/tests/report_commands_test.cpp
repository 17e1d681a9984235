/*
 * Runs the functions behind the page's commands and checks what they hand over. A line from the
 * page goes through log_client_line into the log, captured here in memory. The payload functions
 * join the install id and platform with the queued reports or with the text of the log files. A
 * report queued earlier shows up in the payload until its id is acknowledged.
 */
#include <regex>

#include "logging/tests/log_capture.h"
#include "reporting/report_commands.h"
#include "reporting/tests/report_fixture.h"

namespace orvane::reporting {
namespace {

using orvane::testing::LogCapture;

using Commands = ReportFolder;

TEST_F(Commands, ClientLinesKeepOneLineAndTheirLevel) {
  auto& capture = LogCapture::install();
  struct Case {
    std::string level, message;
    logging::Level logged;
    std::string text;
  };
  // Level names match exactly, so "WARN" and "" log at Info. A carriage return and a line feed
  // each become one space, hence two spaces for "a\r\nb". The explicit length 6 keeps the NUL
  // inside the literal, which would otherwise end the string after "a".
  const Case cases[] = {
      {"warn", "dikkat", logging::Level::Warn, "dikkat"},
      {"error", "a\r\nb", logging::Level::Error, "a  b"},
      {"WARN", "büyük", logging::Level::Info, "büyük"},
      {"info", "x\ny", logging::Level::Info, "x y"},
      {"", "boş", logging::Level::Info, "boş"},
      // Nothing from the page can drive the terminal that shows standard error, nor hide text in
      // the log file: control characters become U+FFFD (a tab stays a tab).
      {"info", "\x1b[2J\x1b]0;title\x07red", logging::Level::Info, "\uFFFD[2J\uFFFD]0;title\uFFFDred"},
      {"info", std::string("a\0b\bc\x7f", 6) + "\tç\u009b31m", logging::Level::Info,
       "a\uFFFDb\uFFFDc\uFFFD\tç\uFFFD31m"},
      {"info", "bad \xff byte", logging::Level::Info, "bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    // The capture gathers events, so without this the count of 1 below would fail from the second
    // case on.
    capture.clear();
    log_client_line(c.level, c.message);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.logged);
    EXPECT_EQ(events[0].target, "ui");
    EXPECT_EQ(events[0].message, c.text);
  }
  capture.clear();
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "ğ";
  log_client_line("info", long_text);
  EXPECT_EQ(capture.events().at(0).message.size(), 1000u);  // 500 two-byte characters
}

TEST_F(Commands, PayloadsNameTheInstallAndThePlatform) {
  queue_report("error", "ui", "bir");
  const auto pending = pending_client_reports_payload();
  EXPECT_EQ(pending.dump().substr(0, 14), R"({"installId":")");
  EXPECT_EQ(pending["platform"], "linux");
  ASSERT_EQ(pending["reports"].size(), 1u);
  EXPECT_EQ(pending["reports"][0]["message"], "bir");
  EXPECT_EQ(pending["installId"], client_install_id());
  ack_client_reports_command({pending["reports"][0]["id"].get<std::string>()});
  EXPECT_TRUE(pending_client_reports_payload()["reports"].empty());
  test_support::ScopedEnv off("ORVANE_REPORTS", "0");
  queue_report("error", "ui", "iki");
  const auto off_payload = pending_client_reports_payload();
  EXPECT_TRUE(off_payload["reports"].empty());
  EXPECT_TRUE(std::regex_match(off_payload["installId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
}

TEST_F(Commands, LogBundleIsMergedScrubbedAndFreeOfNul) {
  std::filesystem::create_directories(dir());
  platform::write_file_atomic(dir() / "orvane-desktop.log.1", "eski /home/ayse/x\n");
  // The length 21 counts the NUL and the line break, so the text after the NUL reaches the file.
  platform::write_file_atomic(dir() / "orvane-desktop.log", std::string("yeni 192.168.1.9\0son\n", 21));
  const auto bundle = log_bundle();
  // "content" would come first if keys were sorted; the id must stay in front.
  EXPECT_EQ(bundle.dump().substr(0, 14), R"({"installId":")");
  EXPECT_EQ(bundle["platform"], "linux");
  EXPECT_EQ(bundle["content"],
            "===== önceki oturum (orvane-desktop.log.1) =====\neski /home/…/x\n\n"
            "===== bugünkü oturum (orvane-desktop.log) =====\nyeni <ip>son\n");
}

}  // namespace
}  // namespace orvane::reporting
