// orvane-cmd driven as a separate process: what the page would see through the shell, without a
// web view.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "cmd_process.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;

TEST(OrvaneCmd, RefusesUnknownNamesAndBadArgumentsWithTheShellsTexts) {
  CmdProcess cmd;
  EXPECT_EQ(cmd.call("App_exit")["err"], "command App_exit not found");
  EXPECT_EQ(cmd.call("app_exit ")["err"], "command app_exit  not found");
  EXPECT_EQ(
      cmd.call("stream_set_lease_switch", json{{"count", 2.0}})["err"],
      "invalid args `count` for command `stream_set_lease_switch`: invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(cmd.call("stream_start", json{{"target", {{"port", 1}}}})["err"],
            "invalid args `target` for command `stream_start`: missing field `host`");
  EXPECT_EQ(cmd.call("stream_set_lease_switch", json{{"count", 255}}), (json{{"id", 5}, {"ok", nullptr}}));
}

// A line nesting a million levels deep is refused as the dispatcher refuses it, and the program goes on.
TEST(OrvaneCmd, RefusesNestingPastTheLimitAndKeepsAnswering) {
  CmdProcess cmd;
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  cmd.send_line(R"({"id":1,"cmd":"ack_client_reports","args":{"ids":)" + deep + "}}");
  // The line is read whole before it is refused: a million nested arrays made and freed, about 11 s
  // of one core under the sanitizers, linear in the depth. A machine busy six times over stretches
  // that past the usual limit of a wait.
  constexpr auto kDeepLineLimit = std::chrono::minutes(4);
  EXPECT_EQ(
      cmd.await_answer(1, kDeepLineLimit),
      (json{{"id", 1}, {"err", "invalid args `ids` for command `ack_client_reports`: nested deeper than 512 levels"}}));

  // An id that nests too deep cannot be echoed: the refusal carries none.
  const std::string deep_id = std::string(100'000, '[') + std::string(100'000, ']');
  cmd.send_line(R"({"id":)" + deep_id + R"(,"cmd":"stream_phase"})");
  std::optional<json> refusal;
  while ((refusal = cmd.next_line(std::chrono::seconds(60))) && refusal->contains("event")) {
  }
  ASSERT_TRUE(refusal) << cmd.stderr_text();
  EXPECT_EQ(*refusal, (json{{"id", nullptr}, {"err", "satırdaki \"id\" 512 düzeyden derin"}}));

  cmd.send_line(R"({"id":3,"cmd":"stream_phase"})");
  EXPECT_EQ(cmd.await_answer(3), (json{{"id", 3}, {"ok", {{"phase", "idle"}}}}));
}

// A key given twice is refused wherever the command reads it, in the order the command reads its
// arguments, and whatever the command would have done with either value; a repeated key that the
// command never reads is ignored like any other key it does not name.
TEST(OrvaneCmd, RefusesAKeyGivenTwiceWhereTheCommandReadsIt) {
  CmdProcess cmd;
  const std::string labels = R"({"show":"Göster","quit":"Çıkış","tooltip":"Orvane"})";
  struct Case {
    std::string command;
    std::string args;
    json answer;  // the answer line beside its id
  };
  const auto refused = [](const std::string& text) { return json{{"err", text}}; };
  const Case cases[] = {
      {"tray_sync", R"({"leases":[],"labels":)" + labels + R"(,"labels":)" + labels + "}",
       refused("invalid args `labels` for command `tray_sync`: duplicate field `labels`")},
      {"tray_sync", R"({"leases":[],"labels":{"show":"a","show":"b","quit":"q","tooltip":"t"}})",
       refused("invalid args `labels` for command `tray_sync`: duplicate field `show`")},
      {"tray_sync", R"({"leases":[],"labels":{"show":"a","quit":"q","tooltip":"t","empty":null,"empty":"e"}})",
       refused("invalid args `labels` for command `tray_sync`: duplicate field `empty`")},
      {"tray_sync", R"({"leases":[{"machineId":"m1","label":"PC 1","machineId":"m2"}],"labels":)" + labels + "}",
       refused("invalid args `leases` for command `tray_sync`: duplicate field `machineId`")},
      // The leases come first, so their wrong type is what the call hears of.
      {"tray_sync", R"({"leases":5,"labels":{"show":"a","show":"b","quit":"q","tooltip":"t"}})",
       refused("invalid args `leases` for command `tray_sync`: invalid type: integer `5`, expected a sequence")},
      {"stream_set_lease_switch", R"({"count":1,"count":2})",
       refused("invalid args `count` for command `stream_set_lease_switch`: duplicate field `count`")},
      {"stream_hide_surface", R"({"reason":"menu","reason":null})",
       refused("invalid args `reason` for command `stream_hide_surface`: duplicate field `reason`")},
      {"log_client_line", R"({"level":"info","message":"a","message":"b"})",
       refused("invalid args `message` for command `log_client_line`: duplicate field `message`")},
      {"bootstrap_apply", R"({"bootstrap":{"apiBaseUrl":"https://a.example","apiBaseUrl":"https://b.example"}})",
       refused("invalid args `bootstrap` for command `bootstrap_apply`: duplicate field `apiBaseUrl`")},
      {"stream_set_surface", R"({"rect":{"x":0,"y":0,"width":8,"height":8,"width":16}})",
       refused("invalid args `rect` for command `stream_set_surface`: duplicate field `width`")},
      {"stream_start", R"({"target":{"host":"127.0.0.1","host":"127.0.0.2"}})",
       refused("invalid args `target` for command `stream_start`: duplicate field `host`")},
      {"session_set", R"({"value":"a","value":"b"})",
       refused("invalid args `value` for command `session_set`: duplicate field `value`")},
      {"stream_set_lease_switch", R"({"count":3,"note":1,"note":2})", {{"ok", nullptr}}},
      {"stream_set_surface", R"({"rect":{"x":0,"y":0,"width":0,"height":8,"z":1,"z":2}})",
       refused("geçersiz yüzey ölçüsü")},
  };
  int id = 100;
  for (const auto& c : cases) {
    cmd.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + c.command + R"(","args":)" + c.args + "}");
    auto expected = c.answer;
    expected["id"] = id;
    EXPECT_EQ(cmd.await_answer(id), expected) << c.command << " " << c.args;
    ++id;
  }
  // A long list is read in one pass: the key given twice in its last element is found at once. (A
  // reader that searched the list anew after each element would take minutes here.)
  std::string leases;
  for (int i = 0; i < 300'000; ++i) leases += R"({"machineId":"m","label":"PC"},)";
  cmd.send_line(R"({"id":2,"cmd":"tray_sync","args":{"leases":[)" + leases +
                R"({"machineId":"m","machineId":"n","label":"PC"}],"labels":)" + labels + "}}");
  EXPECT_EQ(cmd.await_answer(2)["err"], "invalid args `leases` for command `tray_sync`: duplicate field `machineId`");

  // A line that gives one of its own keys twice is refused: which call it meant cannot be known.
  cmd.send_line(R"({"id":1,"cmd":"stream_set_lease_switch","args":{"count":1},"args":{"count":2}})");
  auto line = cmd.next_line();
  while (line && line->contains("event")) line = cmd.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, (json{{"id", nullptr}, {"err", "satırda \"args\" birden çok kez var"}}));
}

TEST(OrvaneCmd, AnswersWhatNeedsNoStreamYet) {
  CmdProcess cmd;
  EXPECT_EQ(cmd.call("stream_phase")["ok"], (json{{"phase", "idle"}}));
  EXPECT_EQ(cmd.call("stream_host_audio")["ok"], "unknown");
  EXPECT_EQ(cmd.call("stream_set_input_scope", json{{"scope", "view"}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("stream_set_vsync", json{{"enabled", true}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("stream_clear_overlay")["ok"], nullptr);
  EXPECT_EQ(cmd.call("session_clear")["ok"], nullptr);  // built: it answers null whatever the store holds
}

// The presentation commands before any stream: a bad size is refused before anything else, full
// screen needs a live stream, and a hold needs full screen.
TEST(OrvaneCmd, PresentationCommandsWithoutAStream) {
  CmdProcess cmd;
  const json zero_width = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 600}};
  const json zero_height = json::array({10, 10, 800, 0});
  EXPECT_EQ(cmd.call("stream_set_surface", json{{"rect", zero_width}})["err"], "geçersiz yüzey ölçüsü");
  EXPECT_EQ(cmd.call("stream_prepare_surface", json{{"rect", zero_height}})["err"], "geçersiz yüzey ölçüsü");
  // orvane-cmd has no main window for the surface to sit in.
  EXPECT_EQ(cmd.call("stream_set_surface", json{{"rect", {{"x", 0}, {"y", 0}, {"width", 8}, {"height", 8}}}})["err"],
            "pencere tutamacı alınamadı: ana pencere bağlanmadı");
  EXPECT_EQ(cmd.call("stream_hide_surface", json{{"reason", nullptr}, {"covered", true}})["ok"], nullptr);
  EXPECT_EQ(cmd.call("stream_set_fullscreen", json{{"active", true}})["ok"], false);
  EXPECT_EQ(cmd.call("stream_set_fullscreen", json{{"active", false}})["ok"], false);
  EXPECT_EQ(cmd.call("stream_hold_fullscreen")["ok"], false);
}

TEST(OrvaneCmd, OverlayTakesARawBodyFromAFile) {
  CmdProcess cmd;
  const auto body = cmd.data_home() / "overlay.rgba";
  {
    std::ofstream out(body, std::ios::binary);
    out << std::string(8, '\x7f');
  }
  cmd.send(json{{"id", 1},
                {"cmd", "stream_set_overlay"},
                {"headers", {{"x-width", "2"}, {"x-height", "1"}, {"x-dismissable", "1"}}},
                {"bodyFile", body.string()}});
  EXPECT_EQ(cmd.await_answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  cmd.send(json{{"id", 2},
                {"cmd", "stream_set_overlay"},
                {"headers", {{"x-width", "3"}, {"x-height", "1"}}},
                {"bodyFile", body.string()}});
  EXPECT_EQ(cmd.await_answer(2)["err"], "bitmap uzunluğu ölçüsüyle uyuşmuyor");
  cmd.send(
      json{{"id", 3}, {"cmd", "stream_set_overlay"}, {"headers", {{"x-width", "2"}}}, {"bodyFile", body.string()}});
  EXPECT_EQ(cmd.await_answer(3)["err"], "x-height başlığı eksik ya da geçersiz");
  cmd.send(json{{"id", 4}, {"cmd", "stream_set_overlay"}, {"args", {{"x-width", "2"}, {"x-height", "1"}}}});
  EXPECT_EQ(cmd.await_answer(4)["err"], "x-width başlığı eksik ya da geçersiz");
}

TEST(OrvaneCmd, BadInputLinesAreAnsweredAndDoNotStopTheProgram) {
  CmdProcess cmd;
  cmd.send_line("not json");
  auto line = cmd.next_line();
  while (line && line->contains("event")) line = cmd.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, (json{{"id", nullptr}, {"err", "satır bir JSON nesnesi değil"}}));
  // A "cmd" that is missing or not a text: the same answer, whatever its type.
  const std::string not_texts[] = {"",
                                   R"(,"cmd":null)",
                                   R"(,"cmd":5)",
                                   R"(,"cmd":["stream_phase"])",
                                   R"(,"cmd":true)",
                                   R"(,"cmd":{"name":"stream_phase"})"};
  int id = 10;
  for (const auto& cmd_part : not_texts) {
    cmd.send_line(R"({"id":)" + std::to_string(id) + cmd_part + R"(,"args":{}})");
    EXPECT_EQ(cmd.await_answer(id)["err"], "satırda \"cmd\" metni yok") << cmd_part;
    ++id;
  }
  EXPECT_EQ(cmd.call("stream_phase")["ok"], (json{{"phase", "idle"}})) << cmd.stderr_text();
}

TEST(OrvaneCmd, EndOfInputEndsTheProgramAfterEveryPendingAnswer) {
  CmdProcess cmd;
  std::vector<json> lines;
  for (int id = 1; id <= 6; ++id) {
    const char* command = id % 2 ? "session_get" : "stream_phase";
    cmd.send(json{{"id", id}, {"cmd", command}, {"args", json::object()}});
  }
  cmd.close_input();
  std::set<int> answered;
  while (auto line = cmd.next_line()) {
    if (line->contains("id")) answered.insert((*line)["id"].get<int>());
  }
  EXPECT_EQ(answered, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cmd.wait_exit(), 0);
}

}  // namespace
}  // namespace orvane::cmd::testing
