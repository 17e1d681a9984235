/*
 * Checks the core's address, buffer-size and socket functions, the latter against real sockets on
 * this machine. The address tests build their inputs from text and open no socket, while the
 * socket tests share the `Sockets` fixture and get their peers from `Listener`, `fill_backlog` and
 * `closed_port`, so no port number has to be agreed beforehand. A failed call is judged by its
 * return value, then by the last socket error or the log text. Timing checks use a steady clock
 * with slack on both sides. Tests that depend on how the system is set up skip themselves after
 * closing what they opened.
 */
#include "platform.h"
#include "shutdown_release.h"
#include "sockets.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the port in host order. The zeroed storage leaves the unused bytes 0, and port 0 makes a
// bind let the system pick one.
sockaddr_storage ipv4(const char* text, uint16_t port = 0) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, text, &in->sin_addr);
  return s;
}

// Port and scope id stay 0, so a link-local address built here names no interface; it suits
// classification, formatting and binding to ::1.
sockaddr_storage ipv6(const char* text) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in6*>(&s);
  in->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &in->sin6_addr);
  return s;
}

// The result is in network byte order, as inet_pton stores it, and goes to core_is_private_ipv4
// without conversion.
uint32_t v4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// A listening TCP socket on loopback at a port the system picks.
struct Listener {
  int fd = -1;
  // Host order, ready to pass to the connect and resolve calls.
  uint16_t port = 0;
  // Nothing here accepts: the system finishes handshakes by itself and queues them, so a connect
  // succeeds without a thread on this side. The backlog limits that queue.
  explicit Listener(int backlog = 16, int family = AF_INET) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_storage a = family == AF_INET ? ipv4("127.0.0.1") : ipv6("::1");
    // Used twice: the address length for bind, then the room that getsockname may fill.
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    listen(fd, backlog);
    // The bind asked for port 0, so the real number is known only by reading the address back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  }
  ~Listener() { close(fd); }
};

// Connections that fill a backlog-0 listener's queue, so the system drops the next attempts.
std::vector<int> fill_backlog(uint16_t port) {
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so a connect that finds the queue full returns at once and stays pending
    // instead of holding up the test. The results are ignored, as either outcome helps to fill the
    // queue.
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_storage target = ipv4("127.0.0.1", port);
    connect(f, reinterpret_cast<sockaddr*>(&target), sizeof(sockaddr_in));
    fillers.push_back(f);
  }
  // The caller owns these descriptors and has to keep them open until its own connect is over,
  // since they are what occupies the queue.
  return fillers;
}

// A port with nothing listening on it.
uint16_t closed_port() {
  Listener l;
  uint16_t port = l.port;
  return port;  // the listener closes here
}

class Sockets : public CoreTest {};

TEST(AddressTests, PrivateIpv4Ranges) {
  struct Case {
    const char* address;
    bool withShared, withoutShared;
  } cases[] = {
      {"10.1.2.3", true, true},     {"172.16.0.1", true, true},       {"172.31.255.255", true, true},
      {"172.32.0.1", false, false}, {"169.254.9.9", true, true},      {"192.168.1.10", true, true},
      {"100.64.1.1", true, false},  {"100.127.255.255", true, false}, {"100.128.0.1", false, false},
      {"8.8.8.8", false, false},    {"192.169.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.withShared, core_is_private_ipv4(v4(c.address), true)) << c.address;
    EXPECT_EQ(c.withoutShared, core_is_private_ipv4(v4(c.address), false)) << c.address;
  }
}

TEST(AddressTests, PrivateAddressesOfBothFamilies) {
  struct Case {
    sockaddr_storage address;
    bool expected;
    const char* label;
  } cases[] = {
      {ipv4("100.64.1.1"), false, "shared range is not private"},
      {ipv4("172.31.255.255"), true, "172.31"},
      {ipv4("172.32.0.1"), false, "172.32"},
      {ipv4("127.0.0.1"), true, "loopback is local"},
      {ipv4("203.0.113.5"), false, "public v4"},
      {ipv6("fe80::1"), true, "link local"},
      {ipv6("febf::1"), true, "link local upper end"},
      {ipv6("fec0::1"), true, "site local"},
      {ipv6("fc00::1"), true, "unique local fc"},
      {ipv6("fd12:3456::1"), true, "unique local fd"},
      {ipv6("::1"), true, "v6 loopback"},
      {ipv6("2001:db8::1"), false, "global"},
      {ipv6("7c00::1"), false, "not a private range"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, core_is_private_address(&c.address)) << c.label;
  // A family that is neither IPv4 nor IPv6 must be answered with false, not read as one of them.
  sockaddr_storage unix_family{};
  unix_family.ss_family = AF_UNIX;
  EXPECT_FALSE(core_is_private_address(&unix_family));
}

TEST(AddressTests, Nat64PrefixFromWellKnownAnswer) {
  // Returns the 16 address bytes in a vector; a temporary one lives until the end of the full
  // expression, long enough for the `data()` pointers passed below.
  auto bytes = [](const char* text) {
    in6_addr a{};
    inet_pton(AF_INET6, text, &a);
    std::vector<uint8_t> v(a.s6_addr, a.s6_addr + 16);
    return v;
  };
  // 64:ff9b::/96 with 192.0.0.170 embedded in the last four bytes.
  auto answer96 = bytes("64:ff9b::c000:aa");
  // cb00:7105 is 203.0.113.5. The embedded address may differ from the answer's; the prefix in
  // front of it has to agree, which 64:ff9c does not.
  EXPECT_TRUE(core_nat64_matches(bytes("64:ff9b::cb00:7105").data(), answer96.data()));
  EXPECT_FALSE(core_nat64_matches(bytes("64:ff9c::cb00:7105").data(), answer96.data()));
  // A /64 prefix: address bytes 9..12 hold the embedded address, byte 8 is skipped.
  auto answer64 = bytes("2001:db8:1:2:00c0:0000:aa00:0");
  // Byte 8 is 00, then cb, 00, 71, 05 in bytes 9 to 12 give 203.0.113.5. The two refusals after it
  // change the prefix (1:3 for 1:2) and set the last byte, which has to be zero after the embedded
  // address.
  EXPECT_TRUE(core_nat64_matches(bytes("2001:db8:1:2:00cb:0071:0500:0").data(), answer64.data()));
  EXPECT_FALSE(core_nat64_matches(bytes("2001:db8:1:3:00cb:0071:0500:0").data(), answer64.data()));
  EXPECT_FALSE(core_nat64_matches(bytes("2001:db8:1:2:00cb:0071:0500:1").data(), answer64.data()));
  // 192.0.0.171 serves when .170 is absent.
  auto answer171 = bytes("64:ff9b::c000:ab");
  EXPECT_TRUE(core_nat64_matches(bytes("64:ff9b::0a00:0001").data(), answer171.data()));
  // An answer without the well-known address reveals nothing.
  auto plain = bytes("2001:db8::1");
  // Address and answer are identical here, so equal bytes alone must not count as a match.
  EXPECT_FALSE(core_nat64_matches(bytes("2001:db8::1").data(), plain.data()));
  sockaddr_storage v4address = ipv4("192.168.1.1");
  EXPECT_FALSE(core_is_nat64_address(&v4address));
}

TEST(AddressTests, UrlTextBracketsIpv6) {
  char text[64];
  sockaddr_storage a = ipv4("192.168.1.10");
  // The returned length, 12, counts the characters without the terminating null.
  EXPECT_EQ(12, core_addr_to_url_text(&a, text, sizeof(text)));
  EXPECT_STREQ("192.168.1.10", text);
  sockaddr_storage b = ipv6("fe80::1");
  core_addr_to_url_text(&b, text, sizeof(text));
  EXPECT_STREQ("[fe80::1]", text);
}

// Each step takes 16384 off, and a result below 32767 is raised to it: 34464 - 16384 = 18080
// becomes 32767, and so does 40000 - 16384 = 23616. From 32767 the answer is -1, which also ends
// the loop.
TEST(ReceiveBuffer, RefusedSizesStepDownTo32767) {
  std::vector<int> steps;
  for (int size = 100000; size > 0; size = core_next_receive_buffer_size(size)) steps.push_back(size);
  EXPECT_EQ((std::vector<int>{100000, 83616, 67232, 50848, 34464, 32767}), steps);
  EXPECT_EQ(32767, core_next_receive_buffer_size(40000));
  EXPECT_EQ(-1, core_next_receive_buffer_size(32767));
}

TEST_F(Sockets, TcpConnectSucceedsRefusesAndTimesOut) {
  Listener listener;
  sockaddr_storage lo = ipv4("127.0.0.1");
  CORE_SOCKET s = core_connect_tcp_socket(&lo, sizeof(sockaddr_in), listener.port, 1);
  ASSERT_NE(CORE_INVALID_SOCKET, s);
  core_socket_close(s);

  // Nothing listens at this port, so loopback refuses at once. The error is read directly
  // afterwards, before another socket call can replace it.
  EXPECT_EQ(CORE_INVALID_SOCKET, core_connect_tcp_socket(&lo, sizeof(sockaddr_in), closed_port(), 1));
  EXPECT_EQ(CORE_ECONNREFUSED, core_last_socket_error());

  // A listener whose backlog is full drops further connection attempts: the connect waits
  // out its limit.
  Listener full(0);
  std::vector<int> fillers = fill_backlog(full.port);
  // Gives the pending handshakes time to settle, so that the queue is full before the timed
  // connect begins.
  core_sleep_ms(50);
  CoreLog::take();
  auto start = Clock::now();
  s = core_connect_tcp_socket(&lo, sizeof(sockaddr_in), full.port, 1);
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // Closed only after the connect has ended, as closing them sooner could free a place in the
  // queue, and before the skip below, which returns from the test.
  for (int f : fillers) close(f);
  if (s != CORE_INVALID_SOCKET) {
    core_socket_close(s);
    GTEST_SKIP() << "this system accepted a connection beyond the backlog";
  }
  EXPECT_EQ(CORE_ETIMEDOUT, core_last_socket_error());
  // The limit is 1 s: 950 ms allows for timer rounding, and 3000 ms for a busy machine.
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 3000);
  EXPECT_TRUE(CoreLog::contains("Connection timed out after 1 seconds (TCP port " + std::to_string(full.port) + ")"));
}

// A stop on another thread ends the wait for a connection the host never takes, long before its
// limit: the error says interrupted, not timed out.
TEST_F(Sockets, ATcpConnectWaitingOnTheHostEndsWhenTheConnectionStops) {
  Listener full(0);
  std::vector<int> fillers = fill_backlog(full.port);
  core_sleep_ms(50);
  sockaddr_storage lo = ipv4("127.0.0.1");
  std::atomic<bool> stopping{false};
  // The 200 ms let the connect get into its wait first; the 30 s limit is far enough away that it
  // cannot be what ends it.
  std::thread stopper([&] {
    core_sleep_ms(200);
    stopping.store(true);
  });
  CORE_SOCKET s = core_connect_tcp_socket(&lo, sizeof(sockaddr_in), full.port, 30, &stopping);
  // Joined before the skip can return, because destroying a joinable std::thread ends the process.
  // It also guarantees that `stopping` is true for the second half of the test.
  stopper.join();
  for (int f : fillers) close(f);
  if (s != CORE_INVALID_SOCKET) {
    core_socket_close(s);
    GTEST_SKIP() << "this system accepted a connection beyond the backlog";
  }
  EXPECT_EQ(CORE_EINTERRUPTED, core_last_socket_error());
  EXPECT_TRUE(CoreLog::contains("Connection attempt interrupted (TCP port " + std::to_string(full.port) + ")"));

  // Already stopped: no connection is waited for at all, even to a port that would take it.
  Listener open;
  EXPECT_EQ(CORE_INVALID_SOCKET, core_connect_tcp_socket(&lo, sizeof(sockaddr_in), open.port, 30, &stopping));
  EXPECT_EQ(CORE_EINTERRUPTED, core_last_socket_error());
}

TEST_F(Sockets, SendAllDeliversEveryByteThroughShortWrites) {
  Listener listener;
  sockaddr_storage lo = ipv4("127.0.0.1");
  CORE_SOCKET s = core_connect_tcp_socket(&lo, sizeof(sockaddr_in), listener.port, 1);
  ASSERT_NE(CORE_INVALID_SOCKET, s);
  // Small buffers on both ends cannot hold the 98321 bytes sent below, so the sender has to wait
  // for the reader again and again.
  int small = 8192;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  core_enable_no_delay(s);
  int peer = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

  std::vector<char> data(96 * 1024 + 17);
  // The term i * 7 repeats every 256 bytes, and i / 4096 shifts the pattern by one every 4096, so
  // a block lost, repeated or moved by a page shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  // The reader thread alone touches `got` until it is joined; the test looks at it only after
  // that, so no lock is needed.
  struct Reader {
    int fd;
    std::vector<char> got;
  } reader{peer, {}};
  CORE_THREAD thread;
  ASSERT_EQ(0, core_thread_create(
                   "Reader",
                   [](void* raw) {
                     auto* r = static_cast<Reader*>(raw);
                     char buf[1000];
                     ssize_t n;
                     while ((n = recv(r->fd, buf, sizeof(buf), 0)) > 0) r->got.insert(r->got.end(), buf, buf + n);
                   },
                   &reader, &thread));
  EXPECT_EQ(static_cast<int>(data.size()), core_tcp_send_all(s, data.data(), static_cast<int>(data.size())));
  // Ends the stream, so the reader's recv returns 0 once it has drained the data. Without this the
  // join would wait forever.
  core_socket_shutdown(s);
  core_thread_join(&thread);
  EXPECT_TRUE(reader.got == data);
  close(peer);

  // Sending to a peer that has gone fails with -1 instead of raising a signal.
  int dead = socket(AF_INET, SOCK_STREAM, 0);
  // This socket was never connected. Linux answers a send on it as it does for a broken
  // connection, with EPIPE and, unless suppressed, SIGPIPE, which would kill the test process.
  EXPECT_EQ(-1, core_tcp_send_all(dead, data.data(), 100));
  close(dead);
  core_socket_close(s);
}

// Each send of a chunked send is one record on a packet socket pair, so the records show the chunks.
TEST_F(Sockets, SendAllSendsChunksOfAtMost536Bytes) {
  int pair[2];
  // SOCK_SEQPACKET keeps record boundaries, which a TCP stream would not: 1200 bytes must arrive
  // as 536 + 536 + 128.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
  std::vector<char> data(1200, 'x');
  EXPECT_EQ(1200, core_tcp_send_all(pair[0], data.data(), 1200));
  std::vector<ssize_t> records;
  char buf[2048];
  // The sending end is still open, so a blocking recv would hang after the last record;
  // MSG_DONTWAIT makes it return -1 and ends the loop.
  for (ssize_t n; (n = recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0;) records.push_back(n);
  EXPECT_EQ((std::vector<ssize_t>{536, 536, 128}), records);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(Sockets, UdpBindReceiveAndPoll) {
  sockaddr_storage lo = ipv4("127.0.0.1");
  CORE_SOCKET s = core_bind_udp_socket(AF_INET, &lo, sizeof(sockaddr_in), 1 << 20);
  ASSERT_NE(CORE_INVALID_SOCKET, s);
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  EXPECT_NE(0, ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port));

  char buf[64];
  auto start = Clock::now();
  // With polling, an empty socket is waited on for about 100 ms before 0 comes back; the bounds
  // below check that it neither returns at once nor hangs.
  EXPECT_EQ(0, recvUdpSocket(s, buf, sizeof(buf), true));
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 1000);

  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&bound), len);
  EXPECT_EQ(4, recvUdpSocket(s, buf, sizeof(buf), true));
  EXPECT_EQ(0, memcmp(buf, "ping", 4));

  // Without polling a socket with a receive limit reports no data as 0.
  core_socket_set_recv_timeout(s, 20);
  EXPECT_EQ(0, recvUdpSocket(s, buf, sizeof(buf), false));

  // The 77 fills `revents` with a stale value, so the checks below prove that the poll overwrites
  // it, also with 0 for an entry that is not ready.
  CORE_POLLFD entries[2] = {{s, CORE_POLL_READ, 77}, {sender, CORE_POLL_WRITE, 77}};
  // The result counts ready entries: only the sender can be used now, and both can once a datagram
  // is waiting for `s`.
  EXPECT_EQ(1, pollSockets(entries, 2, 0));
  EXPECT_EQ(0, entries[0].revents);
  EXPECT_EQ(CORE_POLL_WRITABLE, entries[1].revents);
  sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&bound), len);
  EXPECT_EQ(2, pollSockets(entries, 2, 1000));
  EXPECT_EQ(CORE_POLL_READABLE, entries[0].revents);
  close(sender);

  // Bind failures are reported: an address of another family.
  sockaddr_storage v6 = ipv6("::1");
  EXPECT_EQ(CORE_INVALID_SOCKET, core_bind_udp_socket(AF_INET, &v6, sizeof(sockaddr_in6), 0));
  EXPECT_TRUE(CoreLog::contains("bind() failed"));
  core_socket_close(s);
}

// A stop shuts a stream's socket down to release the thread that receives on it; the receive must
// then come back with "no data", whichever way it waits, so the thread can see that it is to end.
TEST_F(Sockets, AReceiveOnAShutDownSocketReturnsNoData) {
  for (bool usePoll : {true, false}) {
    SCOPED_TRACE(usePoll ? "polling" : "blocking");
    sockaddr_storage lo = ipv4("127.0.0.1");
    CORE_SOCKET s = core_bind_udp_socket(AF_INET, &lo, sizeof(sockaddr_in), 0);
    ASSERT_NE(CORE_INVALID_SOCKET, s);
    // Ten times longer than the 3 s the helper waits, so a receive that comes back in time was
    // released by the shutdown and not by its own limit.
    core_socket_set_recv_timeout(s, 30000);
    // The helper closes `s`, so it must not be closed again here. The shutdown may come before or
    // during the receive, and both orders have to give 0.
    const std::optional<int> result = receive_released_by_shutdown(s, [&] {
      char buf[64];
      return recvUdpSocket(s, buf, sizeof(buf), usePoll);
    });
    ASSERT_TRUE(result.has_value()) << "the receive was not released";
    EXPECT_EQ(0, *result);
  }
}

TEST_F(Sockets, PollingHandlesDescriptorsBeyondSelectLimit) {
  std::vector<int> spare;
  // The system hands out the lowest free descriptor, so 1100 open sockets push the last one past
  // 1023, the highest that an fd_set can hold.
  for (int i = 0; i < 1100; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) break;
    spare.push_back(fd);
  }
  // A low descriptor limit ends the loop early; without a number of at least 1024 the test would
  // prove nothing.
  if (spare.empty() || spare.back() < 1024) {
    for (int fd : spare) close(fd);
    GTEST_SKIP() << "descriptor limit too low";
  }
  int high = spare.back();
  CORE_POLLFD entry{high, CORE_POLL_WRITE, 0};
  EXPECT_EQ(1, pollSockets(&entry, 1, 100));
  EXPECT_EQ(CORE_POLL_WRITABLE, entry.revents);
  for (int fd : spare) close(fd);
}

TEST_F(Sockets, LocalAddressThatReachesHost) {
  sockaddr_storage remote = ipv4("127.0.0.1");
  sockaddr_storage local{};
  socklen_t len = 0;
  ASSERT_EQ(0, core_get_local_address(&remote, sizeof(sockaddr_in), 48010, &local, &len));
  char text[64];
  core_addr_to_url_text(&local, text, sizeof(text));
  EXPECT_STREQ("127.0.0.1", text);
}

TEST_F(Sockets, ResolveSingleAddressWithoutProbing) {
  sockaddr_storage out{};
  socklen_t len = 0;
  // A single address is taken without a connection, even at a port nothing listens on.
  ASSERT_EQ(0, core_resolve_host("127.0.0.1", AF_UNSPEC, closed_port(), &out, &len));
  EXPECT_EQ(AF_INET, out.ss_family);
  EXPECT_EQ(sizeof(sockaddr_in), len);
  // With the probe flag the single address must answer.
  CoreLog::take();
  // The flag is ORed into the port argument and forces a trial connection even for a single
  // address, so the call that succeeded above now fails.
  EXPECT_EQ(-1, core_resolve_host("127.0.0.1", AF_UNSPEC, closed_port() | CORE_TCP_PORT_FLAG_ALWAYS_TEST, &out, &len));
  EXPECT_TRUE(CoreLog::contains("No working addresses found for host: 127.0.0.1"));
  Listener listener;
  EXPECT_EQ(0, core_resolve_host("127.0.0.1", AF_INET, listener.port | CORE_TCP_PORT_FLAG_ALWAYS_TEST, &out, &len));
  EXPECT_NE(0, core_resolve_host("not a host name!", AF_UNSPEC, 0, &out, &len));
  EXPECT_TRUE(CoreLog::contains("getaddrinfo(not a host name!) failed"));
}

TEST_F(Sockets, ResolveSeveralAddressesTakesFirstThatAccepts) {
  // The two-address host name resolves only in the prepared environment.
  if (!core_test_private_hosts()) GTEST_SKIP() << "needs a private network and mount namespace";
  sockaddr_storage out{};
  socklen_t len = 0;
  // Only the IPv4 address listens at the first port, only the IPv6 one at the second.
  Listener v4listener(16, AF_INET);
  ASSERT_EQ(0, core_resolve_host("orvane-two-address-host", AF_UNSPEC, v4listener.port, &out, &len));
  EXPECT_EQ(AF_INET, out.ss_family);
  Listener v6listener(16, AF_INET6);
  // The IPv4 listener is still open but on its own port, so the resolver has to pass over the IPv4
  // address and go by which one accepts.
  ASSERT_EQ(0, core_resolve_host("orvane-two-address-host", AF_UNSPEC, v6listener.port, &out, &len));
  EXPECT_EQ(AF_INET6, out.ss_family);
  CoreLog::take();
  EXPECT_EQ(-1, core_resolve_host("orvane-two-address-host", AF_UNSPEC, closed_port(), &out, &len));
  EXPECT_TRUE(CoreLog::contains("No working addresses found for host: orvane-two-address-host"));
  // Probe port 0 takes the first address without any connection.
  ASSERT_EQ(0, core_resolve_host("orvane-two-address-host", AF_UNSPEC, 0, &out, &len));
}

TEST_F(Sockets, PlatformStartAndStop) {
  EXPECT_EQ(0, core_platform_init());
  core_platform_cleanup();
}

}  // namespace
