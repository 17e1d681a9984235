// A stream's receive through a batch: the host's datagrams come out one by one in their order and
// cut to the receive's size, strangers' datagrams are dropped, one system call takes every
// datagram already waiting (after a pause while a burst comes in), and a receive on a socket shut
// down to release it ends with nothing.
#include "media_socket.h"
#include "platform.h"
#include "shutdown_release.h"
#include "sockets.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

sockaddr_storage loopback(uint16_t port = 0) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &in->sin_addr);
  return s;
}

// A UDP socket on loopback at a port the system picks, sending to `to`.
struct Sender {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  Sender() {
    sockaddr_storage a = loopback();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in));
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Sender() { close(fd); }
  void send(const std::string& bytes, uint16_t to) const {
    const sockaddr_storage target = loopback(to);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(sockaddr_in));
  }
};

class MediaSocket : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    sockaddr_storage lo = loopback();
    socket_ = core_bind_udp_socket(AF_INET, &lo, sizeof(sockaddr_in), 0);
    ASSERT_NE(CORE_INVALID_SOCKET, socket_);
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    core_socket_set_recv_timeout(socket_, 50);
    core_datagram_batch_init(&batch_, 32, 64);
  }
  void TearDown() override {
    if (socket_ != CORE_INVALID_SOCKET) core_socket_close(socket_);
    CoreTest::TearDown();
  }

  // The host's next datagram through `batch_` (32 slots of 64 bytes), waiting at most 50 ms;
  // empty when none came.
  std::string take() {
    const sockaddr_storage hostAddress = loopback();
    char buffer[64];
    const int length = core_receive_host_datagram_batched(&batch_, socket_, reinterpret_cast<uint8_t*>(buffer), 64,
                                                          false, 50, &hostAddress, host_.port);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  }

  CORE_SOCKET socket_ = CORE_INVALID_SOCKET;
  uint16_t port_ = 0;
  Sender host_;
  CORE_DATAGRAM_BATCH batch_;
};

TEST_F(MediaSocket, ABatchHandsOutTheHostsDatagramsInOrderAndDropsStrangers) {
  for (bool usePoll : {false, true}) {
    SCOPED_TRACE(usePoll ? "polling" : "receive timeout");
    Sender host;
    Sender stranger;
    const sockaddr_storage hostAddress = loopback();
    // Three slots of eight bytes: seven datagrams need three system calls.
    CORE_DATAGRAM_BATCH batch;
    core_datagram_batch_init(&batch, 3, 8);
    host.send("a", port_);
    stranger.send("xx", port_);
    host.send("bb", port_);
    host.send("0123456789", port_);  // longer than a slot
    host.send("", port_);            // an empty datagram is nobody's
    stranger.send("yy", port_);
    host.send("ccc", port_);

    std::vector<std::string> received;
    char buffer[16];
    int calls_with_data = 0;
    for (int i = 0; i < 8; ++i) {
      // Strangers get two seconds of a call before it gives up on them: far beyond this test's pace.
      const int length = core_receive_host_datagram_batched(&batch, socket_, reinterpret_cast<uint8_t*>(buffer), 6,
                                                            usePoll, 2000, &hostAddress, host.port);
      ASSERT_GE(length, 0);
      if (length == 0) break;
      ++calls_with_data;
      received.emplace_back(buffer, static_cast<size_t>(length));
    }
    // The long datagram is cut to the slot, then to the receive's own size.
    const std::vector<std::string> expected = {"a", "bb", "012345", "ccc"};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(calls_with_data, 4);
    EXPECT_EQ(batch.next, batch.count) << "datagrams were left in the batch";
  }
}

TEST_F(MediaSocket, OneSystemCallTakesEveryDatagramAlreadyWaiting) {
  for (int i = 0; i < 5; ++i) host_.send(std::string(1, char('a' + i)), port_);
  // The loopback delivers each datagram as it is sent; the first receive finds all five.
  EXPECT_EQ("a", take());
  EXPECT_EQ(batch_.count, 5);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(std::string(1, char('a' + i)), take());
  EXPECT_EQ(batch_.count, 5) << "a datagram held in the batch was fetched again";
  EXPECT_EQ("", take());
}

TEST_F(MediaSocket, ATakeThatFoundDatagramsPausesTheNextSoTheBurstsRestComesInOneCall) {
  int pauses = 0;
  // The rest of the burst arrives while the receiver pauses.
  batch_.pauseAfterTraffic = [&] {
    if (++pauses == 1)
      for (const char* rest : {"b", "c", "d"}) host_.send(rest, port_);
  };
  host_.send("a", port_);
  EXPECT_EQ("a", take());
  EXPECT_EQ(0, pauses) << "the first receive of a quiet socket paused";
  EXPECT_EQ("b", take());
  EXPECT_EQ(1, pauses);
  EXPECT_EQ(3, batch_.count) << "the datagrams that came during the pause needed more than one call";
  EXPECT_EQ("c", take());
  EXPECT_EQ("d", take());
  EXPECT_EQ(1, pauses) << "datagrams held in the batch were handed out after a pause";
  // The burst is over: one more pause finds nothing, and then the receiver waits without one.
  EXPECT_EQ("", take());
  EXPECT_EQ(2, pauses);
  EXPECT_EQ("", take());
  EXPECT_EQ(2, pauses) << "a receive after an empty wait paused";
}

TEST_F(MediaSocket, ABatchedReceiveOnAShutDownSocketReturnsNoData) {
  for (bool usePoll : {true, false}) {
    SCOPED_TRACE(usePoll ? "polling" : "blocking");
    sockaddr_storage lo = loopback();
    CORE_SOCKET s = core_bind_udp_socket(AF_INET, &lo, sizeof(sockaddr_in), 0);
    ASSERT_NE(CORE_INVALID_SOCKET, s);
    core_socket_set_recv_timeout(s, 30000);
    const sockaddr_storage hostAddress = loopback(9);
    const std::optional<int> result = receive_released_by_shutdown(s, [&] {
      CORE_DATAGRAM_BATCH batch;
      core_datagram_batch_init(&batch, 4, 64);
      uint8_t buffer[64];
      return core_receive_host_datagram_batched(&batch, s, buffer, 64, usePoll, 30000, &hostAddress, 9);
    });
    ASSERT_TRUE(result.has_value()) << "the receive was not released";
    EXPECT_EQ(0, *result);
  }
}

}  // namespace
