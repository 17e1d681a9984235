// The manager around a set-up: refusals, stops without a stream, session-end choices, forgetting
// hosts, the stall watch's verdicts on an injected clock, and the listener's effects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/identity/identity_store.h"
#include "stream/manager/tests/counting_media.h"
#include "stream/manager/stream_manager.h"
#include "stream/session/client_cache.h"
#include "stream/session/start_error.h"
#include "stream/bindings/core_texts.hpp"
#include "stream/manager/stall_watch.h"
#include "stream/session/stream_listener.h"
#include "test_support/loopback_tcp.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::stream {
namespace {

using logging::Level;

// Builds a manager on a temporary directory, a manual clock and media that decode nothing, and
// records its phases and hook calls. The hook for clearing the latest frame is left unset, so the
// stops here also run with a missing hook.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = &testing::LogCapture::install();
    // Drops lines captured by earlier tests, which could otherwise satisfy a contains() check.
    capture_->clear();
    StreamManagerConfig config;
    config.identity_dir = dir_.path() / "stream";
    config.emit_phase = [this](const StreamPhaseEvent& e) {
      // Phases can come from another thread, as when a test runs start() on its own thread, so the
      // list is guarded and published() returns a copy.
      std::lock_guard lock(mutex_);
      published_.push_back(e);
    };
    // True throughout, so a stopped phase that says false shows that full screen counts only when
    // a connection was taken down.
    config.presentation.is_fullscreen = [] { return true; };
    config.presentation.hold_on_stream_end = [this] { ++holds_; };
    config.presentation.reset_host_cursor = [this] { ++cursor_resets_; };
    config.media = counting_media_openers(clock_);
    config.clock = &clock_;
    manager_ = StreamManager::create(std::move(config));
  }
  std::vector<StreamPhaseEvent> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }

  test_support::TempDir dir_{"stream-manager"};
  base::ManualClock clock_;
  testing::LogCapture* capture_ = nullptr;
  std::mutex mutex_;
  std::vector<StreamPhaseEvent> published_;
  std::atomic<int> holds_{0};
  std::atomic<int> cursor_resets_{0};
  // Declared last and therefore released first, while the clock, the mutex and the counters that
  // its config refers to still exist.
  std::shared_ptr<StreamManager> manager_;
};

// The phase of a stop without a code when no connection ran.
const StreamPhaseEvent kPageStop = PhaseStopped{std::nullopt, std::nullopt, 0, std::nullopt, false};

// Two equal stops leave one published phase, yet the hooks run and the generation rises each time,
// from 0 to 2.
TEST_F(ManagerTest, AStopWithoutAStreamPublishesOnceAndAlwaysRunsThePresentationHooks) {
  manager_->stop(false, std::nullopt, std::nullopt);
  manager_->stop(false, std::nullopt, std::nullopt);
  // Full screen was on, but no connection ran: the stop says false.
  EXPECT_EQ(published(), std::vector<StreamPhaseEvent>{kPageStop});
  EXPECT_EQ(holds_, 2);
  EXPECT_EQ(cursor_resets_, 2);
  EXPECT_EQ(manager_->stop_generation(), 2u);

  manager_->stop(false, std::nullopt, -101);
  const StreamPhaseEvent video_loss =
      PhaseStopped{-101, "makineden tam bir kare gelmedi, hat bu bit hızını taşımıyor", 0, std::nullopt, false};
  EXPECT_EQ(published().back(), video_loss);
  // Code 0 has no reason, but it is still a code: the phase differs from that of a stop without
  // one.
  manager_->stop(false, std::nullopt, 0);
  EXPECT_EQ(published().back(), (StreamPhaseEvent{PhaseStopped{0, std::nullopt, 0, std::nullopt, false}}));
}

TEST_F(ManagerTest, AStartAfterAStopRequestIsAbandonedBeforeAnythingIsPublished) {
  // The token is taken before the stop is noted, so start() finds it moved and returns before any
  // set-up. Not even a stopped phase goes out.
  const StartToken token = manager_->start_token();
  manager_->note_stop_request();
  auto started = manager_->start(StreamTarget{.host = "127.0.0.1"}, token);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, StartErrorKind::Abandoned);
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(capture_->contains(Level::Info, "stream", "kurulum başlamadan bırakıldı: yayın durduruldu"));
}

// The page's stop notes its generation when it arrives: its own work, run after a later start has
// arrived, leaves that start's stall watch alone; a stop that arrives after the start ends it.
TEST_F(ManagerTest, AStopEndsOnlyTheStartsThatArrivedBeforeIt) {
  // The generation goes from 0 to 1 and the token takes 1. stop_requested() leaves it at 1, so the
  // watch goes on; the second note makes it 2 and ends the watch.
  manager_->note_stop_request();
  const StartToken token = manager_->start_token();
  manager_->stop_requested(false, std::nullopt);
  EXPECT_FALSE(token.moved());
  EXPECT_EQ(check_for_stall(*manager_, token.generation, clock_), StallVerdict::KeepWatching);

  manager_->note_stop_request();
  EXPECT_TRUE(token.moved());
  EXPECT_EQ(check_for_stall(*manager_, token.generation, clock_), StallVerdict::StopWatching);
}

// While one set-up waits on its host, another start is refused at once, with nothing published for
// it; the waiting set-up goes on until the stop ends it.
TEST_F(ManagerTest, ASecondStartWhileOneSetsUpIsRefusedAtOnceAndPublishesNothing) {
  using namespace std::chrono_literals;
  test_support::LoopbackPort host;
  const StreamTarget target{.host = "127.0.0.1", .port = host.port()};
  // Written by the set-up thread and read only after join(), so it needs no lock.
  std::optional<base::Expected<void, StartError>> first;
  std::thread setting_up([&] { first = manager_->start(target, manager_->start_token()); });
  // The first phase comes from inside the set-up, which holds the operation lock from then on.
  const bool started = test_support::wait_until([&] { return !published().empty(); }, 60s);
  const auto before = published();
  std::optional<base::Expected<void, StartError>> second;
  // Skipped if no phase was seen, as the operation lock might then be free and this call could
  // begin a set-up of its own.
  if (started) second = manager_->start(target, manager_->start_token());
  const auto after_second = published();
  // The stop and the join come before the first ASSERT: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the process.
  manager_->note_stop_request();
  setting_up.join();

  ASSERT_TRUE(started);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(to_string(second->error()), "başka bir işlem sürüyor");
  EXPECT_EQ(after_second, before);
  // That line is logged only for a token already moved on entry. Its absence, with the Abandoned
  // result below, shows that the first start was given up during its set-up.
  EXPECT_FALSE(capture_->contains(Level::Info, "stream", "kurulum başlamadan bırakıldı: yayın durduruldu"));
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().kind, StartErrorKind::Abandoned);
}

TEST_F(ManagerTest, ABadHostTextFailsTheStartWithAFailedPhase) {
  // Passes no token, so the set-up cannot count as abandoned and the host check alone decides the
  // result.
  auto started = manager_->start(StreamTarget{.host = "host/../x"}, std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, StartErrorKind::BadHost);
  EXPECT_EQ(published(), std::vector<StreamPhaseEvent>{
                             PhaseFailed{"makine adresi geçersiz: \"host/../x\" (yalnız makine adı ya da IP adresi)"}});
}

TEST_F(ManagerTest, TheSessionEndIsAskedOnlyOfTheLastTargetsHost) {
  // The start fails at once, but its target is kept as the last one.
  ASSERT_FALSE(manager_->start(StreamTarget{.host = "http://kept"}, std::nullopt).has_value());
  manager_->stop(true, std::string("other-host"), std::nullopt);
  EXPECT_TRUE(
      capture_->contains(Level::Info, "stream", "oturum kapatılmadı: son bağlanılan makine kapatılacak makine değil"));
  capture_->clear();
  // The same mismatch without end_session skips the whole step, so the line must be missing. The
  // capture was cleared because the first stop had logged it.
  manager_->stop(false, std::string("other-host"), std::nullopt);
  EXPECT_FALSE(
      capture_->contains(Level::Info, "stream", "oturum kapatılmadı: son bağlanılan makine kapatılacak makine değil"));
}

TEST_F(ManagerTest, ForgettingAHostDeletesThePinUnderItsStoreKey) {
  const PemBlock certificate{"CERTIFICATE", {}, {1, 2, 3}};
  const auto store = manager_->identity_dir();
  struct Case {
    std::optional<std::string> identity_key;
    std::string pinned_under;
    std::string file;
  };
  // No key and a blank key both fall back to the host. In the last row the key wins over the host,
  // and its file name has one underscore for each of "/", ":" and "ç", giving lease_42__.crt.
  const std::vector<Case> cases = {
      {std::nullopt, "10.0.0.2", "10.0.0.2.crt"},
      {"   ", "10.0.0.2", "10.0.0.2.crt"},
      {"lease/42:ç", "lease/42:ç", "lease_42__.crt"},
  };
  for (const auto& c : cases) {
    // Pins under the expected key and checks that the file exists, so its absence after
    // forget_host() proves a deletion and not a wrong file name.
    ASSERT_TRUE(remember_host_certificate(store, c.pinned_under, certificate).has_value());
    ASSERT_TRUE(std::filesystem::exists(store / "hosts" / c.file));
    EXPECT_TRUE(manager_->forget_host("10.0.0.2", c.identity_key).has_value());
    EXPECT_FALSE(std::filesystem::exists(store / "hosts" / c.file)) << c.file;
  }
  // Nothing pinned: still success.
  EXPECT_TRUE(manager_->forget_host("never-paired", std::nullopt).has_value());
}

TEST_F(ManagerTest, TheStallWatchFiresOnlyAfterAPictureOnAPoorConnectionFiveSecondsOld) {
  auto metrics = manager_->metrics();
  const std::uint64_t generation = manager_->stop_generation();
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::KeepWatching);

  // No picture yet: however long and however poor, no stall.
  metrics->reset_for_stream(PipelineInfo{});
  metrics->set_connection_poor(true);
  // Twelve times the limit, so only the missing picture can hold the stall back.
  clock_.advance_ms(60'000);
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::KeepWatching);

  SubmitSample sample;
  sample.timestamp = 1;
  metrics->record_submitted(sample);
  // Marks the submitted frame, timestamp 1, as decoded at the clock's present time; the five
  // seconds count from here.
  metrics->record_decoded(1, metrics_now(clock_));
  clock_.advance_ms(4'999);
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::KeepWatching);
  // 4,999 + 1 = 5,000 ms: the limit itself already counts as a stall.
  clock_.advance_ms(1);
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::Stalled);

  // A good connection never stalls.
  metrics->set_connection_poor(false);
  clock_.advance_ms(60'000);
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::KeepWatching);

  // A stop since the start ends the watch.
  metrics->set_connection_poor(true);
  // The connection is made poor again first, so the metrics alone would still report a stall. The
  // stop moves the generation from 0 to 1, and that decides the verdict.
  manager_->stop(false, std::nullopt, std::nullopt);
  EXPECT_EQ(check_for_stall(*manager_, generation, clock_), StallVerdict::StopWatching);
}

TEST(ClientCache, AHitNeedsTheSameIdentityKey) {
  ClientCache cache;
  auto client = std::make_shared<halvex::host::StreamHost>("ID", "10.0.0.2", 47989, halvex::HostHttpClient());
  // One client is stored under two hosts, once without a key and once with "lease-3", so hits and
  // misses depend only on host and key.
  cache.insert("10.0.0.2", std::nullopt, client);
  cache.insert("10.0.0.3", "lease-3", client);
  struct Case {
    std::string host;
    std::optional<std::string> key;
    bool hit;
  };
  // A missing key is a value of its own: it matches an entry stored without one, and does not act
  // as a wildcard for "lease-3".
  const std::vector<Case> cases = {
      {"10.0.0.2", std::nullopt, true},  {"10.0.0.2", "lease-2", false}, {"10.0.0.3", "lease-3", true},
      {"10.0.0.3", std::nullopt, false}, {"10.0.0.3", "lease-4", false}, {"10.0.0.9", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cache.lookup(c.host, c.key) != nullptr, c.hit) << c.host;
  // A miss on the key leaves the entry; remove takes it whatever its key.
  EXPECT_TRUE(cache.lookup("10.0.0.3", "lease-3"));
  // Returns whether an entry was there, hence true and then false. forget_session() relies on this
  // to log only real removals.
  EXPECT_TRUE(cache.remove("10.0.0.3"));
  EXPECT_FALSE(cache.remove("10.0.0.3"));
  EXPECT_FALSE(cache.lookup("10.0.0.3", "lease-3"));
}

TEST(StreamListener, StagesQualityAndTermination) {
  auto& capture = testing::LogCapture::install();
  capture.clear();
  std::vector<StreamPhaseEvent> published;
  auto notifier = std::make_shared<StatusNotifier>([&](const StreamPhaseEvent& e) { published.push_back(e); });
  base::ManualClock clock;
  auto metrics = std::make_shared<StreamMetrics>(clock);
  std::vector<std::int32_t> terminations;
  StreamListener listener(
      notifier, [&](std::int32_t code) { terminations.push_back(code); }, metrics);

  listener.on_stage_begin(4);
  listener.on_stage_error(4, -3);
  listener.on_connected();
  // Goes to the termination handler alone; the phases checked below end with PhaseLive.
  listener.on_terminated(-102);
  // The stage's name is the engine's own text.
  const std::string stage(halvex::stream::stage_name(4));
  EXPECT_EQ(published, (std::vector<StreamPhaseEvent>{
                           PhaseConnecting{stage}, PhaseFailed{stage + " aşaması başarısız (kod -3)"}, PhaseLive{}}));
  EXPECT_EQ(terminations, std::vector<std::int32_t>{-102});

  // Once a stop has moved the start's token, the stages publish nothing more.
  auto stops = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The token was taken at 0 and shares the counter, so raising it to 1 below counts as a stop. Of
  // the four calls, only the stage begun before that publishes.
  StreamListener stopped_start(notifier, {}, metrics, {}, StartToken{stops, 0, 0});
  published.clear();
  stopped_start.on_stage_begin(4);
  stops->fetch_add(1);
  stopped_start.on_stage_begin(5);
  stopped_start.on_stage_error(5, -1);
  stopped_start.on_connected();
  EXPECT_EQ(published, std::vector<StreamPhaseEvent>{PhaseConnecting{stage}});

  // good, poor, poor: one info line and two warnings; the flag follows the last report.
  metrics->reset_for_stream(PipelineInfo{});
  // In this test 0 reports a good connection and 1 a poor one. The repeated 1 is logged again, so
  // warnings are not limited to changes.
  listener.on_quality_change(0);
  listener.on_quality_change(1);
  listener.on_quality_change(1);
  int infos = 0, warnings = 0;
  for (const auto& e : capture.events()) {
    if (e.message == "bağlantı kalitesi düzeldi" && e.level == Level::Info) ++infos;
    if (e.message == "bağlantı kalitesi düşük" && e.level == Level::Warn) ++warnings;
  }
  EXPECT_EQ(infos, 1);
  EXPECT_EQ(warnings, 2);
  SubmitSample sample;
  metrics->record_submitted(sample);
  metrics->record_decoded(0, metrics_now(clock));
  // Reaches the five-second limit exactly. The stall is seen only because the listener's last
  // report left the metrics marked as poor.
  clock.advance_ms(5'000);
  EXPECT_TRUE(metrics->stalled_for(metrics_now(clock), std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orvane::stream
