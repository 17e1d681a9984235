// The application's commands through orvane-cmd: service address, bootstrap, start-up status, exit.

#include <gtest/gtest.h>

#include <thread>

#include "cmd_process.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Restarts one character after each match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OrvaneCmdApp, BootstrapComparesOnlyTheHostWithTheBuiltInAddress) {
  CmdProcess cmd;
  const std::string base = ORVANE_API_BASE_TEXT;
  const std::string host = base.substr(base.find("://") + 3);
  std::string upper_host = host;
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(cmd.call("app_config")["ok"], (json{{"apiBaseUrl", base}}));

  // A null second member means the address is accepted; otherwise it is the exact error text. The
  // accepted rows differ from the built-in address in letter case, scheme, port, path or user
  // part, but not in host. The refused ones have no scheme, no host, or an extra label in front of
  // the host, which makes it a different one.
  const std::pair<std::string, json> cases[] = {
      {base, nullptr},
      {"https://" + upper_host + "/api/v1", nullptr},
      {"http://" + host + ":8443/x?y#z", nullptr},
      {"https://user@" + host, nullptr},
      {host, "bootstrap API adresi geçersiz"},
      {"https://", "bootstrap API adresi geçersiz"},
      {"https://x." + host, "bootstrap API adresi gömülü adresle eşleşmiyor"},
  };
  for (const auto& [discovered, error] : cases) {
    auto answer = cmd.call("bootstrap_apply", json{{"bootstrap", {{"apiBaseUrl", discovered}}}});
    if (error.is_null()) {
      EXPECT_EQ(answer["ok"], nullptr) << discovered << " " << answer;
    } else {
      EXPECT_EQ(answer["err"], error) << discovered;
    }
  }
  // The one-element array form of the record is accepted too.
  EXPECT_EQ(cmd.call("bootstrap_apply", json{{"bootstrap", {base}}})["ok"], nullptr);
  // An empty object lacks the field altogether, so it fails while the arguments are read, with the
  // dispatcher's wording instead of one of the bootstrap texts above.
  EXPECT_EQ(cmd.call("bootstrap_apply", json{{"bootstrap", json::object()}})["err"],
            "invalid args `bootstrap` for command `bootstrap_apply`: missing field `apiBaseUrl`");
  // A refused bootstrap changes nothing.
  EXPECT_EQ(cmd.call("app_config")["ok"], (json{{"apiBaseUrl", base}}));

  // Five accepted, each logged once at INFO; the refusals log nothing.
  EXPECT_EQ(count_of(cmd.log_text(), " INFO orvane_desktop_lib::config: sunucu keşfi tamamlandı\n"), 5u)
      << cmd.log_text();
}

TEST(OrvaneCmdApp, DevelopmentBuildsTakeTheServiceAddressFromTheEnvironment) {
  CmdProcess cmd(std::map<std::string, std::string>{{"ORVANE_API_BASE", "http://127.0.0.1:8080/"}});
  const std::string version = ORVANE_VERSION_TEXT;
  // The override is expected only when the version text contains "-dev."; for other versions the
  // test is skipped, and the child already started is ended by the destructor.
  if (version.find("-dev.") == std::string::npos) GTEST_SKIP() << "release build";
  // The slash at the end of the variable's value is gone from the address in use.
  EXPECT_EQ(cmd.call("app_config")["ok"], (json{{"apiBaseUrl", "http://127.0.0.1:8080"}}));
  // Scheme, port and path all differ from the override, yet it is accepted because the host is the
  // same. The comparison is therefore with the overriding address, not the built-in one.
  EXPECT_EQ(cmd.call("bootstrap_apply", json{{"bootstrap", {{"apiBaseUrl", "https://127.0.0.1/api"}}}})["ok"], nullptr);
}

TEST(OrvaneCmdApp, StartupStatusIsAnEmptyReadyListAndIsAnnouncedOnce) {
  CmdProcess cmd;
  const json empty_ready = {{"steps", json::array()}, {"ready", true}};
  EXPECT_EQ(cmd.call("startup_status")["ok"], empty_ready);
  EXPECT_EQ(cmd.call("startup_status")["ok"], empty_ready);
  // The announcement comes from its own thread, so it may follow the answers.
  ASSERT_TRUE(cmd.await_event("app:startup"));
  ASSERT_TRUE(cmd.await_log(" INFO startup: açılış adımları bitti ms="));
  // Besides checking the phase, this round trip reads every line written before its answer, so a
  // second announcement among them would land in `events()` and be counted below.
  EXPECT_EQ(cmd.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
  int announced = 0;
  for (const auto& e : cmd.events()) {
    if (e["event"] == "app:startup") {
      ++announced;
      EXPECT_EQ(e["payload"], empty_ready);
    }
  }
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(count_of(cmd.log_text(), " INFO startup: açılış adımları bitti ms="), 1u) << cmd.log_text();
}

TEST(OrvaneCmdApp, AppExitEndsInOrderOnce) {
  CmdProcess cmd;
  // An answered call shows that the program is up before its running marker is looked for.
  EXPECT_EQ(cmd.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
  ASSERT_TRUE(fs::exists(cmd.orvane_dir() / "running"));
  // Both requests are sent without waiting in between, so the second can arrive while the first is
  // already ending the program. Only the first one's answer is checked.
  cmd.send(json{{"id", 100}, {"cmd", "app_exit"}, {"args", json::object()}});
  cmd.send(json{{"id", 101}, {"cmd", "app_exit"}, {"args", json::object()}});
  EXPECT_EQ(cmd.await_answer(100), (json{{"id", 100}, {"ok", nullptr}}));
  EXPECT_EQ(cmd.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "running"));
  const auto log = cmd.log_text();
  // The request line may appear once or twice, depending on whether the second request is still
  // handled. The line saying that the shutdown is ready must appear exactly once, and the one
  // about passing the time limit not at all.
  EXPECT_GE(count_of(log, " INFO orvane_desktop_lib: uygulama kapatılıyor (arayüz isteği)\n"), 1u) << log;
  EXPECT_EQ(count_of(log, " INFO orvane_desktop_lib: kapanış hazır ms="), 1u) << log;
  EXPECT_EQ(count_of(log, "kapanış süre sınırını aştı"), 0u) << log;
}

TEST(OrvaneCmdApp, TheNextStartAfterAnOrderlyExitReportsNoUncleanExit) {
  // Declared outside both blocks so that the two runs share one data folder; by default each
  // `CmdProcess` has its own.
  const test_support::TempDir home_dir("orvane-cmd-home");
  const auto& home = home_dir.path();
  {
    CmdProcess first({}, home);
    EXPECT_EQ(first.call("app_exit")["ok"], nullptr);
    // The second run must not start until the first has ended, since it judges the previous exit
    // by what that run left in the shared folder.
    EXPECT_EQ(first.wait_exit(), 0);
  }
  {
    CmdProcess second({}, home);
    EXPECT_EQ(second.call("pending_client_reports")["ok"]["reports"], json::array());
  }
}

}  // namespace
}  // namespace orvane::cmd::testing
