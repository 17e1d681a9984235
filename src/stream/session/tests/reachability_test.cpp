// Waiting for a host's port, on simulated time: the cadence, the limit and the stop requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "stream/session/reachability.h"
#include "stream/session/session_texts.h"

namespace orvane::stream {
namespace {

// A loopback port that listens (open) or that nothing listens on any more (refused).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) {
      listen(fd_, 64);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ProbeTest : public ::testing::Test {
 protected:
  base::ManualClock clock_;
  SimulatedPacer pacer_{clock_};
};

TEST_F(ProbeTest, AnOpenPortAnswersTheFirstAttempt) {
  LoopbackPort open(true);
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = open.port()}, std::nullopt, pacer_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->attempts, 1u);
  EXPECT_LT(outcome->elapsed_ms, 250u);
}

TEST_F(ProbeTest, ARefusingHostIsGivenUpAfterTheLimitWithAnAttemptEveryQuarterSecond) {
  LoopbackPort refused(false);
  const auto start = clock_.now_ms();
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()}, std::nullopt, pacer_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "makineye ulaşılamadı: yayın yazılımı yanıt vermiyor");
  EXPECT_EQ(clock_.now_ms() - start, 45'000u);
}

TEST_F(ProbeTest, AStopRequestAbandonsTheWait) {
  LoopbackPort refused(false);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(5);
  StartToken token{counter, 4};  // a stop arrived after the start
  auto outcome = probe_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()}, token, pacer_);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), texts::kAbandoned);
}

TEST_F(ProbeTest, NamesThatDoNotResolveAndBadHostTextsAreRefusedBeforeAnyAttempt) {
  auto unresolvable = probe_host(StreamTarget{.host = "no-such-host.invalid"}, std::nullopt, pacer_);
  ASSERT_FALSE(unresolvable.has_value());
  EXPECT_EQ(unresolvable.error().rfind("adres çözümlenemedi: ", 0), 0u) << unresolvable.error();

  auto bad = probe_host(StreamTarget{.host = "http://127.0.0.1"}, std::nullopt, pacer_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("makine adresi geçersiz", 0), 0u) << bad.error();
}

TEST_F(ProbeTest, ASingleSessionEndAttemptTellsAnOpenFromARefusedPort) {
  LoopbackPort open(true);
  LoopbackPort refused(false);
  auto open_address = resolve_host(StreamTarget{.host = "127.0.0.1", .port = open.port()});
  auto refused_address = resolve_host(StreamTarget{.host = "127.0.0.1", .port = refused.port()});
  ASSERT_TRUE(open_address && refused_address);
  EXPECT_TRUE(reachable_once(*open_address, pacer_));
  EXPECT_FALSE(reachable_once(*refused_address, pacer_));
}

}  // namespace
}  // namespace orvane::stream
