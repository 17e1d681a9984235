/*
 * Drives the dispatcher with recording bodies, a real Runtime and a fake app whose main loop the
 * tests pump by hand. A call goes through invoke to a body, which leaves a note of what ran and
 * where in the Recorder, and its answer comes back on the main loop. The tests then compare the
 * answer with the notes. The tables kRoutes and kArgRefusals hold the expected results row by row,
 * and kRoutes serves several tests. The log capture and the process-wide values outlive a single
 * test, so tests that check them set or clear them first.
 */
#include "app/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "app/dispatch/overlay_slot.h"
#include "app/dispatch/process_values.h"
#include "logging/tests/log_capture.h"
#include "fake_app.h"
#include "recording_handlers.h"

namespace orvane::dispatch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeApp;
using testing::Recorder;

// What one call brought back. The starting answer is a failure with a text of its own, so a call
// that got no answer is easy to tell apart. answered_on_main starts true because each answer is
// and-ed into it; it also stays true with no answer at all, so it means something only together
// with the count.
struct Called {
  int answers = 0;
  Answer answer{false, nullptr, "yanıt gelmedi"};
  bool answered_inline = false;
  bool answered_on_main = true;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Notes are compared with the worker threads' names, so the test's own thread gets a name that
  // matches neither of them.
  void SetUp() override { pthread_setname_np(pthread_self(), "test-main"); }
  // Waits for the jobs first and pumps second, since a job that ends may still post an answer to
  // the main loop. The other way round, that answer would be left in the queue.
  void TearDown() override {
    runtime->wait_idle(5s);
    app->pump_pending();
  }

  Handlers recording() {
    // One object fills the last two bodies here. The tray and updater test at the end sets just
    // one of them to tell the two apart.
    auto desktop = std::make_shared<testing::RecordingDesktop>(rec);
    return Handlers{std::make_shared<testing::RecordingApp>(rec),
                    std::make_shared<testing::RecordingStream>(rec),
                    std::make_shared<testing::RecordingPresentation>(rec),
                    std::make_shared<testing::RecordingReports>(rec),
                    desktop,
                    desktop};
  }

  // Sends one command and gathers its answers. It pumps the main loop until the first answer or
  // for 5 seconds, so a lost answer shows as a count of 0 instead of a hang, and then drains run
  // time and loop again to count a second one.
  Called call(Dispatcher& d, std::string command, json args, std::optional<RawBody> raw = std::nullopt) {
    auto result = std::make_shared<Called>();
    bool returned = false;
    d.invoke(Invocation{std::move(command), std::move(args), std::move(raw)}, [this, result, &returned](Answer a) {
      result->answers++;
      result->answer = std::move(a);
      // The flag is set only after invoke comes back, so an answer that still finds it false was
      // delivered inside invoke.
      result->answered_inline = !returned;
      result->answered_on_main = result->answered_on_main && app->on_main_thread();
    });
    returned = true;
    app->pump_until([&] { return result->answers > 0; }, 5s);
    // Anything still running could only bring a second answer.
    runtime->wait_idle(5s);
    app->pump_pending();
    return *result;
  }
  Called call(std::string command, json args, std::optional<RawBody> raw = std::nullopt) {
    return call(*dispatcher, std::move(command), std::move(args), std::move(raw));
  }

  // The recorded calls without where they ran.
  std::vector<json> calls() {
    // Thread and main flag are taken out so that the rest can be compared with a table row; tests
    // about threads read rec->calls() directly.
    auto out = rec->calls();
    for (auto& c : out) {
      c.erase("main");
      c.erase("thread");
    }
    return out;
  }

  // Declared in the order they are needed, since the later members are built from the earlier
  // ones. They are released in reverse: the dispatcher goes first, then the run time, whose
  // destructor waits for its jobs while the fixture still holds the recorder and the app.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>(app);
  // Two task workers and at most 16 blocking threads, with the default of 4 jobs at once per lane.
  // The tests below count on these numbers when they occupy both task workers or queue more slow
  // jobs than there are threads.
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 16);
  std::unique_ptr<Dispatcher> dispatcher =
      std::make_unique<Dispatcher>(app, std::make_shared<shell::ManagedState>(), runtime, recording());
};

// The lookup first refuses names outside the table's length range, without hashing them: that quick
// refusal must never turn away a command of the table, and the commands whose work waits run off the
// main thread.
TEST_F(DispatcherTest, TheNameFilterLetsEveryCommandOfTheTableThrough) {
  const auto& names = Dispatcher::command_names();
  ASSERT_FALSE(names.empty());
  for (auto name : names) {
    EXPECT_TRUE(Dispatcher::owns(name)) << name;
    EXPECT_TRUE(Dispatcher::runs(name).has_value()) << name;
  }
  // The expected kinds are written out by hand, so a command that moves to another kind fails
  // here.
  for (auto name : {"update_check", "payment_tls_prepare", "display_monitors"})
    EXPECT_EQ(Dispatcher::runs(name), Runs::Task) << name;
  for (auto name : {"update_install", "session_get", "session_set", "session_clear", "oauth_open", "oauth_finish",
                    "open_payment_page", "stream_start", "stream_stop"})
    EXPECT_EQ(Dispatcher::runs(name), Runs::TaskBlocking) << name;
  EXPECT_EQ(Dispatcher::runs("app_exit"), Runs::Main);
  // A name of 1048576 characters, far past the longest command.
  EXPECT_FALSE(Dispatcher::owns(std::string(1 << 20, 'a')));
  // One character more than a real command: 24 against the 23 of stream_set_lease_switch.
  EXPECT_FALSE(Dispatcher::runs("stream_set_lease_switch_"));
}

// The names are near misses: other case, a space before or after, one letter short or long, the
// empty name and a bare prefix. A match has to be exact, with no trimming or case folding, and a
// refusal leaves neither a note nor a log line.
TEST_F(DispatcherTest, RefusesNamesItDoesNotOwnWithoutRunningAnything) {
  auto& log = orvane::testing::LogCapture::install();
  // The capture is shared with other tests, so events they left behind are dropped before the
  // call.
  log.clear();
  for (const char* name : {"App_exit", "app_exit ", " app_exit", "app_exi", "", "app", "stream_set_lease_switchx",
                           "STREAM_PHASE", "plugin:window|show"}) {
    auto c = call(name, json::object());
    EXPECT_EQ(c.answers, 1) << name;
    EXPECT_FALSE(c.answer.ok) << name;
    EXPECT_EQ(c.answer.error, "command " + std::string(name) + " not found");
    EXPECT_FALSE(Dispatcher::owns(name));
  }
  EXPECT_TRUE(rec->calls().empty());
  EXPECT_TRUE(log.events().empty());
}

TEST_F(DispatcherTest, AppExitLogsBeforeItStartsTheShutdown) {
  auto& log = orvane::testing::LogCapture::install();
  log.clear();
  auto c = call("app_exit", json::object());
  EXPECT_TRUE(c.answer.ok);
  auto events = log.events();
  // An assertion rather than an expectation, because the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Info);
  EXPECT_EQ(events[0].target, "orvane_desktop_lib");
  EXPECT_EQ(events[0].message, "uygulama kapatılıyor (arayüz isteği)");
  EXPECT_EQ(json(calls()), json::parse(R"([{"call":"start_shutdown"}])"));
}

// One call and what it must lead to. In the expected calls, an entry with "call" is a body's first
// stage and the arguments it received, and one with "work" is the blocking part that follows. A
// first stage that refuses leaves no work entry, as the stream_start row with host "busy" shows.
struct Route {
  const char* command;
  const char* args;
  const char* answer;  // JSON of the value, or "!" followed by the error text
  const char* calls;   // JSON array of the bodies' calls, in order
};

// A command may have several rows. The test of absent bodies uses the last row of each command for
// its arguments, so that row's arguments must be readable. The two rows with an empty call list
// store their value in a process-wide atomic and reach no body.
const Route kRoutes[] = {
    {"app_exit", "{}", "null", R"([{"call":"start_shutdown"}])"},
    {"app_config", "{}", R"({"apiBaseUrl":"https://api.orvane.example"})", R"([{"call":"api_base"}])"},
    {"bootstrap_apply", R"({"bootstrap":{"apiBaseUrl":"https://API.orvane.example/api/v1"}})", "null",
     R"([{"call":"apply_bootstrap","apiBaseUrl":"https://API.orvane.example/api/v1"}])"},
    {"bootstrap_apply", R"({"bootstrap":{"apiBaseUrl":"bad"}})", "!bootstrap API adresi geçersiz",
     R"([{"call":"apply_bootstrap","apiBaseUrl":"bad"}])"},
    {"startup_status", "{}", R"({"steps":[],"ready":true})", R"([{"call":"startup_status"}])"},
    {"log_client_line", R"({"level":"warn","message":"m","other":1})", "null",
     R"([{"call":"log_client_line","level":"warn","message":"m"}])"},
    {"log_bundle", "{}", R"({"content":"x"})", R"([{"call":"log_bundle"}])"},
    {"client_install_id", "{}", R"("0123456789abcdef0123456789abcdef")", R"([{"call":"client_install_id"}])"},
    {"pending_client_reports", "{}",
     R"({"installId":"0123456789abcdef0123456789abcdef","platform":"linux","reports":[{"id":"r1"}]})",
     R"([{"call":"pending_client_reports"}])"},
    {"ack_client_reports", R"({"ids":["a","b"]})", "null", R"([{"call":"ack_client_reports","ids":["a","b"]}])"},
    {"tray_sync",
     R"({"leases":[{"machineId":"m1","label":"Makine 1"}],"labels":{"show":"Göster","quit":"Çık","tooltip":"Orvane"}})",
     "null", R"([{"call":"tray_sync","leases":[["m1","Makine 1"]],"tooltip":"Orvane","empty":null}])"},
    {"tray_active", "{}", "true", R"([{"call":"tray_active"}])"},
    {"tray_quit_ack", "{}", "null", R"([{"call":"tray_quit_ack"}])"},
    {"update_check", "{}", "null", R"([{"call":"update_check"}])"},
    {"update_install", "{}", "null", R"([{"call":"begin_update_install"},{"work":"update_install"}])"},
    {"session_get", "{}", R"("oturum")", R"([{"call":"begin_session_get"},{"work":"session_get"}])"},
    {"session_set", R"({"value":"{\"token\":\"t\"}"})", "null",
     R"([{"call":"begin_session_set","value":"{\"token\":\"t\"}"},{"work":"session_set"}])"},
    {"session_clear", "{}", "null", R"([{"call":"begin_session_clear"},{"work":"session_clear"}])"},
    {"oauth_open", R"({"authUrl":"https://accounts.example/o"})", "true",
     R"([{"call":"begin_oauth_open","authUrl":"https://accounts.example/o"},{"work":"oauth_open"}])"},
    {"oauth_finish", "{}", "null", R"([{"call":"begin_oauth_finish","windowTitle":null},{"work":"oauth_finish"}])"},
    {"oauth_finish", R"({"windowTitle":"Orvane · ab12"})", "null",
     R"([{"call":"begin_oauth_finish","windowTitle":"Orvane · ab12"},{"work":"oauth_finish"}])"},
    {"oauth_confirm_listen", "{}", "43210", R"([{"call":"oauth_confirm_listen"}])"},
    {"oauth_confirm_expect", R"({"state":"s1"})", "null", R"([{"call":"oauth_confirm_expect","state":"s1"}])"},
    {"oauth_confirm_take", R"({"state":"s1"})", R"("kod")", R"([{"call":"oauth_confirm_take","state":"s1"}])"},
    {"oauth_confirm_take", R"({"state":"s2"})", "null", R"([{"call":"oauth_confirm_take","state":"s2"}])"},
    {"oauth_confirm_stop", "{}", "null", R"([{"call":"oauth_confirm_stop"}])"},
    {"payment_tls_prepare", "{}", "null", R"([{"call":"payment_tls_prepare"}])"},
    {"open_payment_page", R"({"url":"https://pay.example/p"})", "null",
     R"([{"call":"begin_open_payment_page","url":"https://pay.example/p"},{"work":"open_payment_page"}])"},
    {"display_monitors", "{}", R"([{"width":1920,"height":1080,"refreshHz":60}])", R"([{"call":"display_monitors"}])"},
    {"stream_start", R"({"target":{"host":"10.0.0.5","identityKey":"lease-1","width":1920,"port":null}})", "null",
     R"([{"call":"begin_start","host":"10.0.0.5","port":null,"width":1920,"identityKey":"lease-1"},{"work":"stream_start"}])"},
    {"stream_start", R"({"target":{"host":"busy"}})", "!başka bir işlem sürüyor",
     R"([{"call":"begin_start","host":"busy","port":null,"width":null,"identityKey":null}])"},
    {"stream_stop", "{}", "null", R"([{"call":"begin_stop","endSession":false,"host":null},{"work":"stream_stop"}])"},
    {"stream_stop", R"({"endSession":true,"host":"h"})", "null",
     R"([{"call":"begin_stop","endSession":true,"host":"h"},{"work":"stream_stop"}])"},
    {"stream_phase", "{}", R"({"phase":"live"})", R"([{"call":"phase"}])"},
    {"stream_metrics", "{}", R"({"duration_ms":0,"codec":"h264"})", R"([{"call":"metrics"}])"},
    {"stream_forget_session", R"({"host":"h"})", "null", R"([{"call":"forget_session","host":"h"}])"},
    {"stream_forget_host", R"({"host":"h","identityKey":"k"})", "!kimlik dosyası bozuk: x",
     R"([{"call":"forget_host","host":"h","identityKey":"k"}])"},
    {"stream_set_audio", R"({"volume":1,"muted":false})", "null",
     R"([{"call":"set_audio","volume":1.0,"muted":false}])"},
    {"stream_host_audio", "{}", R"("absent")", R"([{"call":"host_audio"}])"},
    {"stream_prepare_surface", R"({"rect":{"x":1,"y":-2,"width":3,"height":4}})", "null",
     R"([{"call":"place_surface","rect":[1,-2,3,4],"visible":false}])"},
    {"stream_set_surface", R"({"rect":{"x":1,"y":2,"width":3,"height":4}})", "null",
     R"([{"call":"place_surface","rect":[1,2,3,4],"visible":true}])"},
    {"stream_hide_surface", R"({"reason":null})", "null", R"([{"call":"hide_surface","reason":null,"covered":null}])"},
    {"stream_hide_surface", R"({"reason":"dialog","covered":true})", "null",
     R"([{"call":"hide_surface","reason":"dialog","covered":true}])"},
    {"stream_set_fullscreen", R"({"active":true})", "false", R"([{"call":"set_fullscreen","active":true}])"},
    {"stream_hold_fullscreen", "{}", "true", R"([{"call":"hold_fullscreen"}])"},
    {"stream_clear_overlay", "{}", "null", R"([{"call":"set_overlay"}])"},
    {"stream_set_input_scope", R"({"scope":"Gamepad"})", "null", R"([{"call":"set_input_scope","scope":"Gamepad"}])"},
    {"stream_set_vsync", R"({"enabled":true})", "null", "[]"},
    {"stream_set_lease_switch", R"({"count":3})", "null", "[]"},
};

TEST_F(DispatcherTest, RoutesEachCommandToItsBodyAndAnswersOnce) {
  std::set<std::string> covered{"stream_set_overlay"};  // raw body: its own test below
  for (const auto& route : kRoutes) {
    // Emptied per row, so the notes compared below come from this call alone.
    rec->clear();
    auto c = call(route.command, json::parse(route.args));
    covered.insert(route.command);
    SCOPED_TRACE(std::string(route.command) + " " + route.args);
    EXPECT_EQ(c.answers, 1);
    EXPECT_TRUE(c.answered_on_main);
    const std::string expected = route.answer;
    if (expected.front() == '!') {
      EXPECT_FALSE(c.answer.ok);
      EXPECT_EQ(c.answer.error, expected.substr(1));
    } else {
      EXPECT_TRUE(c.answer.ok) << c.answer.error;
      // Converting to json sorts the keys, so this comparison does not depend on their order; the
      // next test checks the order by comparing the dumped text.
      EXPECT_EQ(json(c.answer.value), json::parse(expected));
    }
    EXPECT_EQ(json(calls()), json::parse(route.calls));
  }
  // The set counts a command once however many rows it has: 43 commands in the table and
  // stream_set_overlay make 44. A row for a further command raises the number.
  EXPECT_EQ(covered.size(), 44u);
}

// The phase and metrics answers have a fixed key order; the answer must not sort them.
TEST_F(DispatcherTest, AnswersKeepTheKeyOrderOfTheirProducer) {
  auto c = call("stream_metrics", json::object());
  ASSERT_TRUE(c.answer.ok) << c.answer.error;
  // Compared as text, because two json values are equal whatever order their keys were written in.
  // Sorted keys would put "codec" first.
  EXPECT_EQ(c.answer.value.dump(), R"({"duration_ms":0,"codec":"h264"})");
}

// Takes the rows whose command runs on the main thread. Their answer must arrive while invoke is
// still running, and each note must come from the main thread; for the vsync and lease switch
// rows, which leave no note, only the first check applies.
TEST_F(DispatcherTest, SynchronousCommandsRunOnTheMainThreadAndAnswerBeforeReturning) {
  for (const auto& route : kRoutes) {
    if (Dispatcher::runs(route.command) != Runs::Main) continue;
    rec->clear();
    auto c = call(route.command, json::parse(route.args));
    EXPECT_TRUE(c.answered_inline) << route.command;
    for (const auto& note : rec->calls()) EXPECT_TRUE(note["main"].get<bool>()) << route.command;
  }
}

// Follows each stage to its thread. session_get notes its first stage on orvane-task and its work
// on orvane-blocking; update_check notes its one call on orvane-blocking; stream_stop notes its
// first stage on the main thread and its work on orvane-blocking. The answer comes back on the
// main thread in each case.
TEST_F(DispatcherTest, AsynchronousCommandsRunOnTheRunTimeAndAnswerOnTheMainThread) {
  for (const auto& route : kRoutes) {
    auto runs = Dispatcher::runs(route.command);
    if (runs == Runs::Main) continue;
    // The stream's start and stop take their first stage where the page's commands arrive.
    const std::string command = route.command;
    const bool in_call_order = command == "stream_start" || command == "stream_stop";
    rec->clear();
    auto c = call(route.command, json::parse(route.args));
    SCOPED_TRACE(route.command);
    EXPECT_TRUE(c.answered_on_main);
    // Stays false for the commands that are one plain call, and for the stream_start row whose
    // first stage refuses the busy host.
    bool saw_work = false;
    for (const auto& note : rec->calls()) {
      if (note.contains("work")) {
        saw_work = true;
        EXPECT_EQ(note["thread"], "orvane-blocking");
      } else if (in_call_order) {
        EXPECT_TRUE(note["main"].get<bool>());
      } else {
        EXPECT_FALSE(note["main"].get<bool>());
        // A body that is one plain call runs on the blocking pool; the others' first stage runs on
        // a task worker and hands their work to the pool.
        EXPECT_EQ(note["thread"], runs == Runs::Task ? "orvane-blocking" : "orvane-task");
      }
    }
    // Only a refusal that the first stage knows at once may answer before invoke returns.
    if (saw_work || !in_call_order) {
      EXPECT_FALSE(c.answered_inline);
    }
    if (runs == Runs::Task) {
      // A command of this kind has no second stage: its whole body is the one call already noted
      // on the blocking pool.
      EXPECT_FALSE(saw_work);
    }
  }
}

// A stop sent right after a start takes its stop request after the start took its token, even
// while every task worker is busy.
TEST_F(DispatcherTest, TheStreamStartAndStopTakeTheirFirstStageInTheOrderSent) {
  // Shared with the workers, which may still take it after the test's own part is over.
  auto gate = std::make_shared<std::mutex>();
  // Locked before the jobs are queued, so both of them stop at the gate and keep the two task
  // workers occupied until it opens.
  std::unique_lock closed(*gate);
  for (int i = 0; i < 2; ++i) runtime->spawn([gate] { std::lock_guard wait(*gate); });
  // Shared with the callbacks, so an answer that arrives after the test has given up still counts
  // into live memory.
  auto answers = std::make_shared<std::atomic<int>>(0);
  dispatcher->invoke(Invocation{"stream_start", json{{"target", {{"host", "10.0.0.5"}}}}, std::nullopt},
                     [answers](Answer) { answers->fetch_add(1); });
  dispatcher->invoke(Invocation{"stream_stop", json::object(), std::nullopt},
                     [answers](Answer) { answers->fetch_add(1); });
  // Read while the gate is still closed: a first stage that needed a task worker could not have
  // left its note yet. Work notes are passed over, because the start's work may already be running
  // on the blocking pool.
  std::vector<std::string> first_stages;
  for (const auto& note : rec->calls()) {
    if (note.contains("call")) first_stages.push_back(note["call"]);
  }
  // Opened before the checks, so the two waiting jobs can end and the run time can become idle.
  closed.unlock();
  EXPECT_EQ(first_stages, (std::vector<std::string>{"begin_start", "begin_stop"}));
  EXPECT_TRUE(app->pump_until([&] { return answers->load() == 2; }, 5s));
}

// Eight calls are more than the 2 task workers and more than the 4 jobs a lane runs at once, so
// some of them have to queue, and each must still be answered once.
TEST_F(DispatcherTest, SeveralAsynchronousCommandsMayBeInFlightAtOnce) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 8; ++i) {
    dispatcher->invoke(Invocation{"session_get", json::object(), std::nullopt},
                       [answers](Answer a) { answers->fetch_add(a.ok ? 1 : 100); });
  }
  EXPECT_TRUE(app->pump_until([&] { return answers->load() >= 8; }, 5s));
  // The pump stopped at the eighth answer; draining once more lets a surplus ninth one show up in
  // the final count.
  runtime->wait_idle(5s);
  app->pump_pending();
  EXPECT_EQ(answers->load(), 8);
}

// Slow work (update checks against a release service that does not answer) keeps neither the task
// workers nor the blocking pool from the other asynchronous commands, however many of it wait: more
// checks than the pool has threads are pending while quick commands come and answer.
TEST_F(DispatcherTest, QuickCommandsAnswerWhileAnyNumberOfSlowOnesWait) {
  // A lane runs 4 jobs at once, so the held checks occupy 4 threads and the other 20 queue, which
  // leaves 12 threads of the pool to the other commands.
  constexpr int kSlow = 24;  // more than the 16 threads of this run time's pool
  rec->hold("update_check");
  auto slow_answers = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kSlow; ++i) {
    dispatcher->invoke(Invocation{"update_check", json::object(), std::nullopt},
                       [slow_answers](Answer) { slow_answers->fetch_add(1); });
  }
  // The quick commands prove nothing until a check is really stuck in its body, so the test goes
  // no further without one.
  ASSERT_TRUE(app->pump_until([&] { return rec->waiting("update_check") > 0; }, 10s));
  for (const char* quick : {"payment_tls_prepare", "session_clear", "display_monitors", "session_get"}) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Stores whether the answer was a success, so a quick command that is refused leaves the flag
    // false and fails after the time limit.
    dispatcher->invoke(Invocation{quick, json::object(), std::nullopt},
                       [answered](Answer a) { answered->store(a.ok); });
    EXPECT_TRUE(app->pump_until([&] { return answered->load(); }, 20s)) << quick;
  }
  EXPECT_EQ(slow_answers->load(), 0);  // every check is still waiting
  // The held checks have to be let go before the test ends: the run time's destructor waits
  // without a limit until no job is queued or running.
  rec->release();
  EXPECT_TRUE(app->pump_until([&] { return slow_answers->load() == kSlow; }, 30s));
}

// A call whose arguments cannot be read, with the whole text the page gets back.
struct ArgRefusal {
  const char* command;
  const char* args;
  const char* error;
};

// Where two arguments are bad, the row fixes which one is reported: log_client_line with level 1
// and message 2 names level, so the order in which a command reads its keys shows in the answer.
// The range rows sit just past the edge, 2147483648 for i32 and 256 for u8, and 2.0 is refused as
// a count because it is a floating point value, whole or not.
const ArgRefusal kArgRefusals[] = {
    {"bootstrap_apply", "{}",
     "invalid args `bootstrap` for command `bootstrap_apply`: command bootstrap_apply missing required key bootstrap"},
    {"bootstrap_apply", R"({"bootstrap":{}})",
     "invalid args `bootstrap` for command `bootstrap_apply`: missing field `apiBaseUrl`"},
    {"bootstrap_apply", R"({"bootstrap":"https://x"})",
     "invalid args `bootstrap` for command `bootstrap_apply`: invalid type: string \"https://x\", expected struct "
     "Bootstrap"},
    {"log_client_line", R"({"level":"info"})",
     "invalid args `message` for command `log_client_line`: command log_client_line missing required key message"},
    {"log_client_line", R"({"level":1,"message":2})",
     "invalid args `level` for command `log_client_line`: invalid type: integer `1`, expected a string"},
    {"ack_client_reports", R"({"ids":"a"})",
     "invalid args `ids` for command `ack_client_reports`: invalid type: string \"a\", expected a sequence"},
    {"ack_client_reports", R"({"ids":[1]})",
     "invalid args `ids` for command `ack_client_reports`: invalid type: integer `1`, expected a string"},
    {"tray_sync", R"({"leases":5,"labels":5})",
     "invalid args `leases` for command `tray_sync`: invalid type: integer `5`, expected a sequence"},
    {"tray_sync", R"({"leases":[],"labels":{"show":"a","quit":"b"}})",
     "invalid args `labels` for command `tray_sync`: missing field `tooltip`"},
    {"oauth_confirm_expect", "{}",
     "invalid args `state` for command `oauth_confirm_expect`: command oauth_confirm_expect missing required key "
     "state"},
    {"oauth_confirm_take", R"({"state":null})",
     "invalid args `state` for command `oauth_confirm_take`: invalid type: null, expected a string"},
    {"session_set", R"({"value":5})",
     "invalid args `value` for command `session_set`: invalid type: integer `5`, expected a string"},
    {"oauth_open", "{}",
     "invalid args `authUrl` for command `oauth_open`: command oauth_open missing required key authUrl"},
    {"oauth_finish", R"({"windowTitle":5})",
     "invalid args `windowTitle` for command `oauth_finish`: invalid type: integer `5`, expected a string"},
    {"open_payment_page", R"({"url":false})",
     "invalid args `url` for command `open_payment_page`: invalid type: boolean `false`, expected a string"},
    {"stream_start", "{}",
     "invalid args `target` for command `stream_start`: command stream_start missing required key target"},
    {"stream_start", R"({"target":{"port":1}})",
     "invalid args `target` for command `stream_start`: missing field `host`"},
    {"stream_start", R"({"target":{"host":"h","fps":59.94}})",
     "invalid args `target` for command `stream_start`: invalid type: floating point `59.94`, expected u32"},
    {"stream_stop", R"({"endSession":"true"})",
     "invalid args `endSession` for command `stream_stop`: invalid type: string \"true\", expected a boolean"},
    {"stream_stop", R"({"host":1})",
     "invalid args `host` for command `stream_stop`: invalid type: integer `1`, expected a string"},
    {"stream_forget_session", "{}",
     "invalid args `host` for command `stream_forget_session`: command stream_forget_session missing required key "
     "host"},
    {"stream_forget_host", R"({"host":"h","identityKey":1})",
     "invalid args `identityKey` for command `stream_forget_host`: invalid type: integer `1`, expected a string"},
    {"stream_set_audio", R"({"volume":"1","muted":"true"})",
     "invalid args `volume` for command `stream_set_audio`: invalid type: string \"1\", expected f64"},
    {"stream_set_audio", R"({"volume":1,"muted":"true"})",
     "invalid args `muted` for command `stream_set_audio`: invalid type: string \"true\", expected a boolean"},
    {"stream_prepare_surface", R"({"rect":{"x":0}})",
     "invalid args `rect` for command `stream_prepare_surface`: missing field `y`"},
    {"stream_set_surface", R"({"rect":{"x":0,"y":0,"width":2147483648,"height":1}})",
     "invalid args `rect` for command `stream_set_surface`: invalid value: integer `2147483648`, expected i32"},
    {"stream_hide_surface", R"({"covered":"yes"})",
     "invalid args `covered` for command `stream_hide_surface`: invalid type: string \"yes\", expected a boolean"},
    {"stream_set_fullscreen", "{}",
     "invalid args `active` for command `stream_set_fullscreen`: command stream_set_fullscreen missing required key "
     "active"},
    {"stream_set_input_scope", R"({"scope":null})",
     "invalid args `scope` for command `stream_set_input_scope`: invalid type: null, expected a string"},
    {"stream_set_vsync", R"({"enabled":1})",
     "invalid args `enabled` for command `stream_set_vsync`: invalid type: integer `1`, expected a boolean"},
    {"stream_set_lease_switch", R"({"count":2.0})",
     "invalid args `count` for command `stream_set_lease_switch`: invalid type: floating point `2.0`, expected u8"},
    {"stream_set_lease_switch", R"({"count":256})",
     "invalid args `count` for command `stream_set_lease_switch`: invalid value: integer `256`, expected u8"},
};

TEST_F(DispatcherTest, ArgumentErrorsStopTheCommandBeforeItsBody) {
  for (const auto& refusal : kArgRefusals) {
    rec->clear();
    auto c = call(refusal.command, json::parse(refusal.args));
    SCOPED_TRACE(std::string(refusal.command) + " " + refusal.args);
    EXPECT_EQ(c.answers, 1);
    EXPECT_FALSE(c.answer.ok);
    EXPECT_EQ(c.answer.error, refusal.error);
    // Not even the first stage may have run, so a bad argument leaves no trace in the bodies.
    EXPECT_TRUE(rec->calls().empty());
  }
}

// `levels` arrays inside each other, read from text as the page's request body would be.
json nested_arrays(std::size_t levels) {
  // For 3 levels the text is [[[]]]; the innermost array is empty and still counts as a level.
  return json::parse(std::string(levels, '[') + std::string(levels, ']'));
}

// {key: deep} as the shell builds it, by moving: copying a deep value would itself overflow the stack.
json with(json object, const char* key, json deep) {
  object[key] = std::move(deep);
  // A parameter taken by value is moved out on return, so this step does not copy the deep value
  // either.
  return object;
}

TEST_F(DispatcherTest, ArgumentsNestedPastTheLimitAreRefusedBeforeTheBody) {
  // The argument object is one level of its own, so a value under one of its keys may nest 511.
  struct Case {
    const char* command;
    // A function instead of a finished value: the deep JSON is built at the moment of the call and
    // moved along, while an entry in this table would have to be copied in.
    std::function<json()> args;
    const char* deep_key;  // null when the arguments pass
  };
  const Case cases[] = {
      {"stream_set_vsync",
       [] {
         // 1 level for the argument object and 511 below it make 512, exactly the limit, so the
         // command runs.
         return with(json{{"enabled", true}}, "extra", nested_arrays(511));
       },
       nullptr},
      {"stream_set_vsync",
       [] {
         // 1 and 512 make 513, one too many. The command does not read the key "extra", yet the
         // call is refused, because the limit holds for the arguments as a whole.
         return with(json{{"enabled", true}}, "extra", nested_arrays(512));
       },
       "extra"},
      {"ack_client_reports", [] { return with(json::object(), "ids", nested_arrays(1'000'000)); }, "ids"},
      {"stream_start",
       // Far deeper than a recursive copy into the task could take.
       [] {
         // The deep part sits under "more" inside the target, but the refusal names "target", the
         // key at the top of the arguments.
         return with(json::object(), "target", with(json{{"host", "h"}}, "more", nested_arrays(100'000)));
       },
       "target"},
  };
  for (const auto& c : cases) {
    rec->clear();
    SCOPED_TRACE(c.command);
    auto called = call(c.command, c.args());
    EXPECT_EQ(called.answers, 1);
    if (!c.deep_key) {
      EXPECT_TRUE(called.answer.ok) << called.answer.error;
      // A case that passes has no refusal text to compare.
      continue;
    }
    EXPECT_FALSE(called.answer.ok);
    EXPECT_EQ(called.answer.error, std::string("invalid args `") + c.deep_key + "` for command `" + c.command +
                                       "`: nested deeper than 512 levels");
    EXPECT_TRUE(rec->calls().empty());
  }
}

TEST_F(DispatcherTest, ARawBodyIsRefusedWhereKeysAreExpected) {
  // The first braces are the headers, empty here, and the second are the bytes.
  auto c = call("stream_set_vsync", nullptr, RawBody{{}, {1, 2, 3}});
  EXPECT_EQ(c.answer.error,
            "invalid args `enabled` for command `stream_set_vsync`: command stream_set_vsync expected a value for key "
            "enabled but the IPC call used a bytes payload");
  // A command without page keys does not look at the body at all.
  auto phase = call("stream_phase", nullptr, RawBody{{}, {1}});
  EXPECT_TRUE(phase.answer.ok);
}

// A bitmap of 2 by 1 pixels takes 2 * 1 * 4 = 8 bytes, which is the body's length here and the
// last number in the recorded call.
TEST_F(DispatcherTest, OverlayComesAsARawBodyWithItsSizeInHeaders) {
  auto c =
      call("stream_set_overlay", nullptr,
           RawBody{{{"x-width", "2"}, {"x-height", "1"}, {"x-dismissable", "1"}}, std::vector<std::uint8_t>(8, 9)});
  EXPECT_TRUE(c.answer.ok) << c.answer.error;
  EXPECT_EQ(json(calls()), json::parse(R"([{"call":"set_overlay","overlay":[2,1,true,8]}])"));

  rec->clear();
  // Keys of a JSON object do not stand in for headers. The width header is read before the body is
  // looked at, so the answer is about x-width and not about the body being JSON.
  auto json_body = call("stream_set_overlay", json{{"x-width", 2}}, std::nullopt);
  EXPECT_EQ(json_body.answer.error, "x-width başlığı eksik ya da geçersiz");
  auto json_with_headers = call("stream_set_overlay", json::object(), std::nullopt);
  EXPECT_EQ(json_with_headers.answers, 1);
  EXPECT_TRUE(rec->calls().empty());
}

TEST_F(DispatcherTest, LeaseSwitchAndVsyncAreStoredAsTheyCome) {
  // Starts from a value that no call below sends, so a refused call that stored something would
  // show. The bad counts are a floating point number, one above the range, one below it and none
  // at all.
  LEASE_SWITCH_COUNT = 7;
  for (const char* bad : {R"({"count":2.0})", R"({"count":256})", R"({"count":-1})", R"({})"}) {
    EXPECT_FALSE(call("stream_set_lease_switch", json::parse(bad)).answer.ok) << bad;
    EXPECT_EQ(LEASE_SWITCH_COUNT.load(), 7) << bad;
  }
  // Both ends of the u8 range and a value between them; no smaller limit is applied to the count.
  for (int count : {0, 255, 2}) {
    EXPECT_TRUE(call("stream_set_lease_switch", json{{"count", count}}).answer.ok);
    EXPECT_EQ(LEASE_SWITCH_COUNT.load(), count);
  }
  VSYNC_ENABLED = false;
  EXPECT_TRUE(call("stream_set_vsync", json{{"enabled", true}}).answer.ok);
  EXPECT_TRUE(VSYNC_ENABLED.load());
  // The text "false" is not taken for a boolean: the call is refused and the stored true stays as
  // it was.
  EXPECT_FALSE(call("stream_set_vsync", json{{"enabled", "false"}}).answer.ok);
  EXPECT_TRUE(VSYNC_ENABLED.load());
  EXPECT_TRUE(call("stream_set_vsync", json{{"enabled", false}}).answer.ok);
  EXPECT_FALSE(VSYNC_ENABLED.load());
}

// Each body's blocking work throws here, and the command still has to answer exactly once. Most of
// the failure texts begin with words of the command's own, followed by the common text for failed
// background work and what was thrown; stream_start and stream_stop have only the last two.
// session_get and session_clear answer null as a success instead.
TEST_F(DispatcherTest, BlockingWorkThatFailsGetsItsCommandsAnswer) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* answer;
  };
  const Case cases[] = {
      {"session_set", R"({"value":"v"})", false, "oturum kaydedilemedi: arka plan görevi çöktü: iş bozuldu"},
      {"oauth_open", R"({"authUrl":"https://a"})", false, "tarayıcı açılamadı: arka plan görevi çöktü: iş bozuldu"},
      {"open_payment_page", R"({"url":"https://a"})", false, "tarayıcı açılamadı: arka plan görevi çöktü: iş bozuldu"},
      {"oauth_finish", "{}", false, "pencere geri getirilemedi: arka plan görevi çöktü: iş bozuldu"},
      {"update_install", "{}", false, "kurulum görevi çalıştırılamadı: arka plan görevi çöktü: iş bozuldu"},
      {"stream_start", R"({"target":{"host":"h"}})", false, "arka plan görevi çöktü: iş bozuldu"},
      {"stream_stop", "{}", false, "arka plan görevi çöktü: iş bozuldu"},
      {"session_get", "{}", true, "null"},
      {"session_clear", "{}", true, "null"},
  };
  // Filled in before the first call, while no job is running that could read the set at the same
  // time.
  for (const auto& c : cases) rec->throw_in_work.insert(c.command);
  for (const auto& c : cases) {
    auto called = call(c.command, json::parse(c.args));
    SCOPED_TRACE(c.command);
    EXPECT_EQ(called.answers, 1);
    EXPECT_EQ(called.answer.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(called.answer.value, json::parse(c.answer));
    } else {
      EXPECT_EQ(called.answer.error, c.answer);
    }
  }
}

// The work still runs to its end, and the run time becomes idle although the answer has nowhere to
// go: a job does not wait for its answer to be delivered.
TEST_F(DispatcherTest, AnswersThatCannotReachTheEndedLoopAreDropped) {
  app->set_loop_gone();
  auto answers = std::make_shared<std::atomic<int>>(0);
  dispatcher->invoke(Invocation{"session_get", json::object(), std::nullopt}, [answers](Answer) { ++*answers; });
  EXPECT_TRUE(runtime->wait_idle(5s));
  app->pump_pending();
  EXPECT_EQ(answers->load(), 0);
}

TEST_F(DispatcherTest, MissingBodiesAnswerTheNotAvailableText) {
  Dispatcher bare(app, nullptr, runtime, Handlers{});
  for (auto name : Dispatcher::command_names()) {
    std::string command(name);
    // These two store into process-wide atomics and need no body, so they work even here.
    if (command == "stream_set_vsync" || command == "stream_set_lease_switch") continue;
    std::optional<RawBody> raw;
    json args = json::object();
    for (const auto& route : kRoutes) {
      // Gives the command arguments it can read, from its last row in the table, so that the
      // answer can only be about the absent body and not about a bad argument.
      if (command == route.command) args = json::parse(route.args);
    }
    // One pixel needs 4 bytes, so this request passes the size check.
    if (command == "stream_set_overlay") raw = RawBody{{{"x-width", "1"}, {"x-height", "1"}}, {1, 2, 3, 4}};
    auto c = call(bare, command, args, raw);
    EXPECT_EQ(c.answers, 1) << command;
    EXPECT_EQ(c.answer.error, "bu işlev bu sürümde henüz yok: " + command) << command;
  }
}

// With only the desktop body set, the tray and updater commands must report their own body as
// absent and leave the desktop body untouched. session_get is the counter-check: it belongs to the
// desktop body and still answers.
TEST_F(DispatcherTest, TrayAndUpdaterCommandsGoToTheirOwnBody) {
  Handlers desktop_only;
  desktop_only.desktop = std::make_shared<testing::RecordingDesktop>(rec);
  Dispatcher d(app, nullptr, runtime, std::move(desktop_only));
  for (const char* name : {"tray_active", "tray_quit_ack", "update_check", "update_install"}) {
    EXPECT_EQ(call(d, name, json::object()).answer.error, "bu işlev bu sürümde henüz yok: " + std::string(name));
  }
  EXPECT_TRUE(rec->calls().empty());
  EXPECT_EQ(call(d, "session_get", json::object()).answer.value, "oturum");
}

}  // namespace
}  // namespace orvane::dispatch
