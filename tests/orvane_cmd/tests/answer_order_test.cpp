// The page reads answers and events by name, but the program writes their keys in a fixed order;
// these are the lines as orvane-cmd passes them on, unparsed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_process.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(OrvaneCmdAnswers, KeepTheirKeysInTheirOrder) {
  CmdProcess cmd;
  EXPECT_EQ(cmd.call_text("startup_status"), R"({"id":1,"ok":{"steps":[],"ready":true}})");
  ASSERT_TRUE(cmd.await_event("app:startup"));
  for (const auto& line : cmd.event_texts()) {
    if (line.find("\"app:startup\"") == std::string::npos) continue;
    EXPECT_EQ(line, R"({"event":"app:startup","payload":{"steps":[],"ready":true}})");
  }

  EXPECT_EQ(cmd.call("log_client_line", json{{"level", "error"}, {"message", "x"}})["ok"], nullptr);
  const auto pending = ordered_json::parse(cmd.call_text("pending_client_reports"))["ok"];
  EXPECT_EQ(keys_of(pending), (std::vector<std::string>{"installId", "platform", "reports"}));
  ASSERT_EQ(pending["reports"].size(), 1u) << pending;
  EXPECT_EQ(keys_of(pending["reports"][0]),
            (std::vector<std::string>{"id", "kind", "code", "message", "detail", "at", "appVersion", "attachLog"}));

  const auto bundle = ordered_json::parse(cmd.call_text("log_bundle"))["ok"];
  EXPECT_EQ(keys_of(bundle), (std::vector<std::string>{"installId", "platform", "content"}));
}

}  // namespace
}  // namespace orvane::cmd::testing
