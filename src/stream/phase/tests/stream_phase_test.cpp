/*
 * Checks phase events from their JSON text, through the notifier, to the emitters. The JSON cases
 * compare whole strings, so key order and written nulls are part of what is expected. The notifier
 * tests record what reaches the listener and compare it with the number of changes and with the
 * stored event. The emitter tests use an app handle that records or refuses emissions, and read
 * the warnings back through the log capture.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/tests/log_capture.h"
#include "stream/phase/phase_json_text.h"
#include "stream/phase/status_notifier.h"
#include "stream/phase/stream_emitters.h"
#include "stream/phase/stream_phase_event.h"

namespace orvane::stream {
namespace {

using logging::Level;
using testing::LogCapture;

TEST(StreamPhaseEventJson, EveryKindInItsFieldOrderWithNullsWritten) {
  struct Case {
    StreamPhaseEvent event;
    std::string json;
  };
  // The stopped cases cover all values absent, all present, and code 0 beside nulls. The frame
  // count 18446744073709551615 is the largest uint64_t, so it would come out changed if it passed
  // through a signed or floating-point type.
  const Case cases[] = {
      {PhaseIdle{}, R"({"phase":"idle"})"},
      {PhaseLive{}, R"({"phase":"live"})"},
      {PhasePairing{"0427", "10.0.0.5"}, R"({"phase":"pairing","pin":"0427","host":"10.0.0.5"})"},
      {PhaseConnecting{"makine bilgisi"}, R"({"phase":"connecting","detail":"makine bilgisi"})"},
      {PhaseStopped{},
       R"({"phase":"stopped","code":null,"reason":null,"frames":0,"bitrateKbps":null,"fullscreen":false})"},
      {PhaseStopped{-1001, "görüntü dondu", 18446744073709551615ull, 20000, true},
       R"({"phase":"stopped","code":-1001,"reason":"görüntü dondu","frames":18446744073709551615,"bitrateKbps":20000,"fullscreen":true})"},
      {PhaseStopped{0, std::nullopt, 12, std::nullopt, false},
       R"({"phase":"stopped","code":0,"reason":null,"frames":12,"bitrateKbps":null,"fullscreen":false})"},
      {PhaseFailed{"bağlantı kurulamadı: \"x\"\n"}, R"({"phase":"failed","message":"bağlantı kurulamadı: \"x\"\n"})"},
      {PhaseIdentityChanged{"host.example"}, R"({"phase":"identityChanged","host":"host.example"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.event), c.json);
}

// The byte 0xFF can never occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, while the
// letters around it survive. The literals are split before "b" because it would otherwise be read
// as another hex digit of the escape.
TEST(StreamPhaseEventJson, BrokenUtf8InATextStillGivesValidJson) {
  const std::string text = to_json_text(PhaseFailed{std::string("a\xff") + "b"});
  EXPECT_EQ(text,
            "{\"phase\":\"failed\",\"message\":\"a\xEF\xBF\xBD"
            "b\"}");
}

// A notifier whose listener keeps every forwarded event as JSON text.
class NotifierTest : public ::testing::Test {
 protected:
  // Declared before the notifier, whose listener writes to it, so it is built first and destroyed
  // last.
  std::vector<std::string> emitted;
  StatusNotifier notifier{[this](const StreamPhaseEvent& e) { emitted.push_back(to_json_text(e)); }};
};

TEST_F(NotifierTest, StartsIdleAndAnswersTheLastStoredEvent) {
  EXPECT_EQ(to_json_text(notifier.current()), R"({"phase":"idle"})");
  notifier.publish(PhaseConnecting{"oturum açılıyor"});
  EXPECT_EQ(to_json_text(notifier.current()), R"({"phase":"connecting","detail":"oturum açılıyor"})");
}

// Each event is compared with the one stored just before it, not with all earlier ones.
// Connecting, pairing and the same connecting again therefore give 3 forwards, while two equal
// connecting events give 1.
TEST_F(NotifierTest, ForwardsOnlyEventsThatDifferFromTheLast) {
  struct Case {
    std::string name;
    std::vector<StreamPhaseEvent> published;
    size_t forwarded;
  };
  const PhaseStopped all_null{};
  const std::vector<Case> cases = {
      {"same connecting twice", {PhaseConnecting{"makine bilgisi"}, PhaseConnecting{"makine bilgisi"}}, 1},
      {"a different kind between",
       {PhaseConnecting{"makine bilgisi"}, PhasePairing{"1234", "h"}, PhaseConnecting{"makine bilgisi"}},
       3},
      {"connecting with another detail", {PhaseConnecting{"a"}, PhaseConnecting{"b"}}, 2},
      {"stopped differing only in frames", {PhaseStopped{1, "r", 5, 10, false}, PhaseStopped{1, "r", 6, 10, false}}, 2},
      {"stopped differing only in fullscreen",
       {PhaseStopped{1, "r", 5, 10, false}, PhaseStopped{1, "r", 5, 10, true}},
       2},
      {"stopped all null twice", {all_null, all_null}, 1},
      {"null code against code 0", {PhaseStopped{}, PhaseStopped{0, std::nullopt, 0, std::nullopt, false}}, 2},
      {"null reason against a reason", {PhaseStopped{}, PhaseStopped{std::nullopt, "", 0, std::nullopt, false}}, 2},
      {"null bitrate against 0", {PhaseStopped{}, PhaseStopped{std::nullopt, std::nullopt, 0, 0u, false}}, 2},
      {"live twice", {PhaseLive{}, PhaseLive{}}, 1},
      {"pairing with another pin", {PhasePairing{"1234", "h"}, PhasePairing{"1235", "h"}}, 2},
      {"pairing with another host", {PhasePairing{"1234", "h"}, PhasePairing{"1234", "g"}}, 2},
      {"failed twice", {PhaseFailed{"x"}, PhaseFailed{"x"}}, 1},
      {"identity changed of two hosts", {PhaseIdentityChanged{"a"}, PhaseIdentityChanged{"b"}}, 2},
      {"failed and identity changed with one text", {PhaseFailed{"a"}, PhaseIdentityChanged{"a"}}, 2},
      {"idle is the first value", {PhaseIdle{}}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    // A new notifier for each case starts from idle again, which is why publishing idle as the
    // first event forwards 0.
    StatusNotifier fresh([&](const StreamPhaseEvent& e) { seen.push_back(to_json_text(e)); });
    for (const auto& e : c.published) fresh.publish(e);
    EXPECT_EQ(seen.size(), c.forwarded) << c.name;
    // This holds for a suppressed publication too, since the event that was dropped equals the
    // stored one.
    EXPECT_EQ(to_json_text(fresh.current()), to_json_text(c.published.back())) << c.name;
  }
}

// The listener calls current(), which takes the same non-recursive mutex as publish. Were the
// listener called with the lock held, the thread would block on itself. Reading "live" inside it
// also shows that the store comes before the call.
TEST(StatusNotifier, TheListenerRunsOutsideTheLockAndSeesTheNewEvent) {
  std::vector<std::string> read_inside;
  // The pointer exists before the notifier does because the listener captures it by reference; it
  // is filled by the time the first event is published.
  std::unique_ptr<StatusNotifier> notifier;
  notifier = std::make_unique<StatusNotifier>(
      [&](const StreamPhaseEvent&) { read_inside.push_back(to_json_text(notifier->current())); });
  notifier->publish(PhaseLive{});
  ASSERT_EQ(read_inside.size(), 1u);
  EXPECT_EQ(read_inside[0], R"({"phase":"live"})");
}

// Calling an empty std::function throws std::bad_function_call, so publish tests the listener
// first. The event is stored before that test and is kept either way.
TEST(StatusNotifier, WithoutAListenerStillKeepsTheLastEvent) {
  StatusNotifier notifier{PhaseListener{}};
  notifier.publish(PhaseFailed{"x"});
  EXPECT_EQ(to_json_text(notifier.current()), R"({"phase":"failed","message":"x"})");
}

// Eight threads publish the same event 100 times each, 800 in all. Since the comparison and the
// store happen under one lock, one publication finds idle and is forwarded; the other 799 find an
// equal event.
TEST_F(NotifierTest, ConcurrentIdenticalPublicationsAreForwardedOnce) {
  // Atomic because the listener runs on the publishing threads and outside the notifier's lock.
  std::atomic<int> count{0};
  StatusNotifier shared([&](const StreamPhaseEvent&) { count.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) shared.publish(PhaseConnecting{"makine bilgisi"});
    });
  }
  // Joining first makes the count final before it is read, and ends the threads before the locals
  // they reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.load(), 1);
}

// An app handle that records what it was asked to emit, or refuses every emission.
class RecordingApp final : public shell::AppHandle {
 public:
  explicit RecordingApp(bool refuse = false) : refuse_(refuse) {}
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };
  std::vector<Emitted> emitted;

  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  shell::ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // A refusal returns before anything is recorded; its message is the text the warnings must end
    // with.
    if (refuse_) return base::unexpected(shell::ShellError{"event loop is gone"});
    emitted.push_back({std::string(event), payload});
    return {};
  }
  shell::ShellResult<void> post_to_main_thread(std::function<void()>) override { return {}; }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}

 private:
  bool refuse_;
};

TEST(StreamEmitters, SendTheirEventsWithJsonPayloads) {
  auto app = std::make_shared<RecordingApp>();
  // The emitters are temporaries that end with their statement; the test's own pointer keeps the
  // handle and its recordings alive.
  make_phase_emitter(app)(PhaseStopped{-100, "video yok", 0, std::nullopt, false});
  make_capture_emitter(app)(true);
  make_capture_emitter(app)(false);
  make_hotkey_emitter(app)("switch-lease-3");

  // ASSERT ends the test on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(app->emitted.size(), 4u);
  EXPECT_EQ(app->emitted[0].event, "stream:phase");
  EXPECT_EQ(app->emitted[0].payload.dump(),
            R"({"phase":"stopped","code":-100,"reason":"video yok","frames":0,"bitrateKbps":null,"fullscreen":false})");
  EXPECT_EQ(app->emitted[1].event, "stream:capture");
  EXPECT_EQ(app->emitted[1].payload, nlohmann::json(true));
  EXPECT_EQ(app->emitted[2].payload, nlohmann::json(false));
  EXPECT_EQ(app->emitted[3].event, "stream:hotkey");
  EXPECT_EQ(app->emitted[3].payload, nlohmann::json("switch-lease-3"));
}

TEST(StreamEmitters, AFailedEmissionIsLoggedAsAWarning) {
  auto& capture = LogCapture::install();
  // Removes records already captured, so that the matches below can come only from this test's
  // emissions.
  capture.clear();
  auto app = std::make_shared<RecordingApp>(/*refuse=*/true);
  make_phase_emitter(app)(PhaseLive{});
  make_capture_emitter(app)(true);
  make_hotkey_emitter(app)("fullscreen:on");
  EXPECT_TRUE(capture.contains(Level::Warn, "stream", "faz olayı yayınlanamadı: event loop is gone"));
  EXPECT_TRUE(capture.contains(Level::Warn, "stream", "yakalama olayı yayınlanamadı: event loop is gone"));
  EXPECT_TRUE(capture.contains(Level::Warn, "stream", "kısayol olayı yayınlanamadı: event loop is gone"));
}

// The phase emitter has the same function type as the notifier's listener and can be passed in
// directly. The second stopped event equals the first, nulls included, and never reaches the app.
TEST(StreamEmitters, TheNotifierFedByThePhaseEmitterSendsEachChangeOnce) {
  auto app = std::make_shared<RecordingApp>();
  StatusNotifier notifier(make_phase_emitter(app));
  notifier.publish(PhaseStopped{});
  notifier.publish(PhaseStopped{});
  ASSERT_EQ(app->emitted.size(), 1u);
  EXPECT_EQ(app->emitted[0].payload["code"], nullptr);
  // Tells a key written with null from a key that is absent.
  EXPECT_TRUE(app->emitted[0].payload.contains("bitrateKbps"));
}

}  // namespace
}  // namespace orvane::stream
