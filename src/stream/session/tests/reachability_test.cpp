// Waiting for a host's port, on simulated time: the cadence, the limit and the stop requests, and
// what a failed wait does to a cached host client.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "logging/tests/log_capture.h"
#include "stream/session/client_cache.h"
#include "stream/session/connect.h"
#include "stream/session/host_probe.h"
#include "stream/session/reachability.h"
#include "stream/session/session_end.h"
#include "stream/session/start_error.h"
#include "test_support/loopback_tcp.h"

namespace orvane::stream {
namespace {

using test_support::LoopbackPort;

class ProbeTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  SimulatedPacer pacer_{clock_};
};

TEST_F(ProbeTest, AnOpenPortAnswersTheFirstAttempt) {
  LoopbackPort open;
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = open.port()}, std::nullopt, pacer_);
  ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
  EXPECT_EQ(outcome->attempts, 1u);
  EXPECT_LT(outcome->elapsed_ms, 250u);
}

TEST_F(ProbeTest, ARefusingHostIsGivenUpAfterTheLimitWithAnAttemptEveryQuarterSecond) {
  LoopbackPort refused(LoopbackPort::Start::Refusing);
  const auto start = clock_.now_ms();
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()}, std::nullopt, pacer_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(to_string(outcome.error()), "makineye ulaşılamadı: yayın yazılımı yanıt vermiyor");
  EXPECT_EQ(clock_.now_ms() - start, 45'000u);
}

// Opens the port once the simulated clock has reached a moment, as a host whose streaming software
// comes up while the client waits.
class OpeningPacer final : public ProbePacer {
 public:
  OpeningPacer(base::ManualClock& clock, LoopbackPort& port, std::uint64_t open_at_ms)
      : inner_(clock), clock_(clock), port_(port), open_at_ms_(open_at_ms) {}
  std::uint64_t now_ms() const override { return inner_.now_ms(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t due_ms,
            const std::function<bool()>& ready, const std::function<bool()>& settled) override {
    inner_.wait(lock, cv, due_ms, ready, settled);
    if (!opened_ && clock_.now_ms() >= open_at_ms_) {
      port_.listen();
      opened_ = true;
    }
  }

 private:
  SimulatedPacer inner_;
  base::ManualClock& clock_;
  LoopbackPort& port_;
  std::uint64_t open_at_ms_;
  bool opened_ = false;
};

TEST_F(ProbeTest, APortThatOpensLateIsFoundByTheNextAttempt) {
  LoopbackPort late(LoopbackPort::Start::Refusing);
  OpeningPacer pacer(clock_, late, clock_.now_ms() + 3'100);
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = late.port()}, std::nullopt, pacer);
  ASSERT_TRUE(outcome.has_value()) << to_string(outcome.error());
  // Thirteen refused attempts from 0 to 3000 ms; the fourteenth, at 3250 ms, connects.
  EXPECT_EQ(outcome->attempts, 14u);
  EXPECT_EQ(outcome->elapsed_ms, 3'250u);
}

TEST_F(ProbeTest, AStopRequestAbandonsTheWait) {
  LoopbackPort refused(LoopbackPort::Start::Refusing);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(5);
  StartToken token{counter, 4};  // a stop arrived after the start
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()}, token, pacer_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(to_string(outcome.error()), "kurulum bırakıldı");
}

TEST_F(ProbeTest, NamesThatDoNotResolveAndBadHostTextsAreRefusedBeforeAnyAttempt) {
  auto unresolvable = probe_host(StreamTarget{.host = "no-such-host.invalid"}, std::nullopt, pacer_);
  ASSERT_FALSE(unresolvable.has_value());
  EXPECT_EQ(to_string(unresolvable.error()).rfind("adres çözümlenemedi: ", 0), 0u) << to_string(unresolvable.error());

  auto bad = probe_host(StreamTarget{.host = "http://127.0.0.1"}, std::nullopt, pacer_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(to_string(bad.error()).rfind("makine adresi geçersiz", 0), 0u) << to_string(bad.error());
}

// The session end's one attempt answers as soon as it has reported: a refused connection does not
// wait out the limit.
TEST_F(ProbeTest, ASingleSessionEndAttemptTellsAnOpenFromARefusedPortAtItsReport) {
  LoopbackPort open;
  LoopbackPort refused(LoopbackPort::Start::Refusing);
  auto open_address = resolve_host(StreamTarget{.host = "127.0.0.1", .port = open.port()});
  auto refused_address = resolve_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()});
  ASSERT_TRUE(open_address && refused_address);
  const auto start = clock_.now_ms();
  EXPECT_TRUE(reachable_once(*open_address, pacer_));
  EXPECT_FALSE(reachable_once(*refused_address, pacer_));
  EXPECT_EQ(clock_.now_ms() - start, 0u) << "waited for the limit";
}

// A stop that ends the session of a host that refuses connections, or whose name does not resolve,
// counts the session as ended at once, with the line that says why.
TEST_F(ProbeTest, ASessionEndWithAHostThatIsGoneSucceedsAtOnceWithItsLine) {
  auto& log = orvane::testing::LogCapture::install();
  LoopbackPort refused(LoopbackPort::Start::Refusing);
  const StreamTarget targets[] = {{.host = "127.0.0.1", .port = refused.port()}, {.host = "no-such-host.invalid"}};
  const auto folder = std::filesystem::temp_directory_path() / "orvane-session-end-never-read";
  for (const StreamTarget& target : targets) {
    SCOPED_TRACE(target.host);
    log.clear();
    const auto start = clock_.now_ms();
    const auto ended = end_session_on_host(folder, target, pacer_);
    EXPECT_TRUE(ended.has_value()) << to_string(ended.error());
    EXPECT_LT(clock_.now_ms() - start, std::uint64_t(kSessionEndReachLimit.count()));
    EXPECT_TRUE(log.contains(logging::Level::Info, "stream",
                             "oturum kapatılmadı: yayıncı cevap vermiyor (kiralama bitti; makine silinmiş olmalı)"));
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing of the identity is read or made";
}

// A cached client serves a start only once its host's port answers. A host gone from its port loses
// its entry; a stop during that wait says nothing of the host, so the entry stays.
TEST_F(ProbeTest, AWarmStartWhoseProbeFailsDropsTheCachedClientUnlessAStopEndedIt) {
  struct Case {
    const char* name;
    bool stopped;
    const char* answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the host no longer answers", false, "makineye ulaşılamadı: yayın yazılımı yanıt vermiyor", false},
      {"a stop during the wait", true, "kurulum bırakıldı", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPort refused(LoopbackPort::Start::Refusing);
    const StreamTarget target{.host = "127.0.0.1", .port = refused.port()};
    ClientCache cache;
    cache.insert(
        target.host, std::nullopt,
        std::make_shared<halvex::host::StreamHost>("ID", target.host, refused.port(), halvex::HostHttpClient()));
    auto stops = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (c.stopped) stops->fetch_add(1);
    ConnectInputs in;
    in.notifier = std::make_shared<StatusNotifier>(nullptr);
    in.metrics = std::make_shared<StreamMetrics>(clock_);
    in.target = target;
    in.token = StartToken{stops, 0};
    in.cache = &cache;
    in.clock = &clock_;
    in.pacer = &pacer_;
    auto connected = connect(in);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(to_string(connected.error()), c.answer);
    EXPECT_EQ(cache.lookup(target.host, std::nullopt) != nullptr, c.kept);
  }
}

}  // namespace
}  // namespace orvane::stream
