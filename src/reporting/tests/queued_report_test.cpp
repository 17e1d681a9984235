/*
 * Pins the JSON form of queued reports in both directions: the exact text written, what the reader
 * accepts, and how broken UTF-8 is carried. Reading is all or nothing, since a single bad report
 * makes the whole text unreadable.
 */
#include <gtest/gtest.h>

#include "reporting/queued_report.h"

namespace orvane::reporting {
namespace {

TEST(QueuedReportJson, KeyOrderNullsAndContext) {
  QueuedReport r;
  r.id = "i";
  r.kind = "error";
  r.message = "m";
  r.at = "2026-01-01T00:00:00Z";
  // Unset code, detail and appVersion are written as null, while an unset context leaves its key
  // out.
  EXPECT_EQ(
      reports_to_json_text({r}),
      R"([{"id":"i","kind":"error","code":null,"message":"m","detail":null,"at":"2026-01-01T00:00:00Z","appVersion":null,"attachLog":false}])");
  r.code = "ui";
  r.detail = "d";
  r.app_version = "1.0.0";
  r.attach_log = true;
  // The map sorts its keys by byte value, so "Z" comes before "level" whatever the order given
  // here.
  r.context = std::map<std::string, std::string>{{"repeat", "2"}, {"level", "warn"}, {"Z", "z"}};
  EXPECT_EQ(
      reports_to_json_text({r}),
      R"([{"id":"i","kind":"error","code":"ui","message":"m","detail":"d","at":"2026-01-01T00:00:00Z","appVersion":"1.0.0","attachLog":true,"context":{"Z":"z","level":"warn","repeat":"2"}}])");
  // An empty context is not the same as an unset one: it is written as {} and has to survive the
  // round trip below.
  r.context = std::map<std::string, std::string>{};
  EXPECT_NE(reports_to_json_text({r}).find(R"("context":{})"), std::string::npos);
  EXPECT_EQ(reports_to_json_text({}), "[]");
  auto back = parse_reports(reports_to_json_text({r, r}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<QueuedReport>{r, r}));
}

TEST(QueuedReportJson, ReadingIsStrictAboutTheKnownKeys) {
  // The closing brace is left off so that each case can append further keys before ending the
  // object.
  const std::string ok = R"({"id":"a","kind":"error","message":"m","at":"t")";
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"[" + ok + "}]", true},
      {"[" + ok + "}]  \n", true},                     // trailing white space
      {"[" + ok + "}] x", false},                      // other trailing characters
      {"[" + ok + R"(,"extra":{"a":[1,2]}}])", true},  // unknown keys are ignored
      {"[" + ok + R"(,"code":null,"detail":null,"appVersion":null,"context":null}])", true},
      {R"([{"kind":"error","message":"m","at":"t"}])", true},   // id may be absent
      {R"([{"id":"a","kind":"error","message":"m"}])", false},  // no at
      {"[" + ok + R"(,"at":"u"}])", false},                     // a key twice
      {"[" + ok + R"(,"attachLog":"yes"}])", false},
      {"[" + ok + R"(,"code":5}])", false},
      {"[" + ok + R"(,"context":{"a":1}}])", false},
      {R"([{"id":1,"kind":"error","message":"m","at":"t"}])", false},
      {"{}", false},
      {"", false},
      {"[\"\xff\"]", false},
      {"[]", true},
  };
  // Printing the text on failure shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(parse_reports(c.text).has_value(), c.readable) << c.text;
  // A duplicate key inside a nested unknown object is still a duplicate.
  EXPECT_FALSE(parse_reports("[" + ok + R"(,"x":{"a":1,"a":2}}])").has_value());
  // The same key in two different objects is fine.
  EXPECT_TRUE(parse_reports("[" + ok + "}," + ok + "}]").has_value());
}

TEST(QueuedReportJson, InvalidUtf8InMemoryIsWrittenWithReplacement) {
  QueuedReport r;
  r.kind = "error";
  r.message = "bad \xff";
  r.at = "t";
  const auto text = reports_to_json_text({r});
  ASSERT_TRUE(parse_reports(text).has_value());
  // The lone byte 0xFF comes back as U+FFFD, three bytes in UTF-8, so one bad byte in a message
  // does not make the saved queue unreadable.
  EXPECT_EQ(parse_reports(text)->front().message, "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvane::reporting
