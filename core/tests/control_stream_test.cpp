#include "connection.h"
#include "control_messages.h"
#include "control_stream.h"
#include "core_instance.h"
#include "loopback_enet_host.h"
#include "platform.h"
#include "queue_buffer_cipher.h"
#include "test_support.h"

#include <base/clock.h>

#include "test_support/wait_until.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

// How long a test waits for the host or the control thread to see what the other end sent.
constexpr std::chrono::milliseconds kControlWait = 3s;

struct Message {
  uint16_t type;
  std::vector<uint8_t> payload;
  uint32_t sequence;
};

// A stand-in host's end of the control stream over reliable UDP on loopback.
struct ControlHost {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  uint16_t port = 0;
  CORE_THREAD thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> connectData{0};
  bool encrypted = false;
  uint32_t enabled = 0;
  uint8_t key[16];
  std::mutex lock;
  std::vector<Message> received;
  std::vector<std::vector<uint8_t>> outbox;
  ENetAddress client{};
  uint32_t sequence = 0;

  explicit ControlHost(const uint8_t k[16]) {
    memcpy(key, k, 16);
    host = loopback_enet_host(48, port);
  }
  ~ControlHost() {
    stop.store(true);
    core_thread_join(&thread);
    enet_host_destroy(host);
  }
  void start() {
    core_thread_create(
        "ControlHost", [](void* raw) { static_cast<ControlHost*>(raw)->serve(); }, this, &thread);
  }
  // Queues a message for the client, framed as the host frames it; gives the bytes sent.
  std::vector<uint8_t> send(uint16_t type, std::vector<uint8_t> payload) {
    std::vector<uint8_t> out;
    if (!encrypted) {
      out = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
      out.insert(out.end(), payload.begin(), payload.end());
    } else {
      out = core_test_seal_host_message(key, enabled, sequence++, type, payload);
    }
    send_raw(out);
    return out;
  }
  void send_raw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(lock);
    outbox.push_back(bytes);
  }
  // The client's address as the host sees it, once connected.
  ENetAddress client_address() {
    std::lock_guard<std::mutex> g(lock);
    return client;
  }
  void serve() {
    ENetEvent event;
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> g(lock);
        for (auto& out : outbox) {
          if (peer) enet_peer_send(peer, 0, enet_packet_create(out.data(), out.size(), ENET_PACKET_FLAG_RELIABLE));
        }
        if (peer) outbox.clear();
      }
      if (enet_host_service(host, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        peer = event.peer;
        connectData.store(event.data);
        {
          std::lock_guard<std::mutex> g(lock);
          client = event.peer->address;
        }
        connected.store(true);
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        record(event.packet->data, static_cast<int>(event.packet->dataLength));
        enet_packet_destroy(event.packet);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        peer = nullptr;
      }
    }
  }
  void record(const uint8_t* data, int length) {
    Message m{};
    if (!encrypted) {
      m.type = static_cast<uint16_t>(data[0] | (data[1] << 8));
      m.payload.assign(data + 2, data + length);
    } else {
      CORE_CIPHER_CONTEXT* c = core_cipher_create();
      m.sequence = data[4] | (data[5] << 8) | (data[6] << 16) | (data[7] << 24);
      uint8_t iv[16];
      int ivLength;
      core_control_build_iv(enabled, m.sequence, false, iv, &ivLength);
      std::vector<uint8_t> plain(length);
      int n = 0;
      bool ok = core_cipher_decrypt(c, CORE_CIPHER_AES_GCM, 0, key, 16, iv, ivLength, data + 8, 16, data + 24,
                                    length - 24, plain.data(), &n);
      core_cipher_destroy(c);
      if (!ok) {
        m.type = 0xDEAD;
      } else {
        m.type = static_cast<uint16_t>(plain[0] | (plain[1] << 8));
        m.payload.assign(plain.begin() + 4, plain.begin() + n);
      }
    }
    std::lock_guard<std::mutex> g(lock);
    received.push_back(m);
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> g(lock);
    return received;
  }
  int count(uint16_t type) {
    int n = 0;
    for (auto& m : messages()) n += m.type == type;
    return n;
  }
  bool wait_for(uint16_t type, int n) {
    return wait_until([&] { return count(type) >= n; }, kControlWait);
  }
};

// The connection's end as the connection reports it: the first report only, and none once a stop
// is under way.
struct EndRecorder final : CORE_CONNECTION_END {
  explicit EndRecorder(const std::atomic<bool>& stopping) : stopping_(stopping) {}
  void terminated(int code) override {
    if (stopping_.load() || reported_.exchange(true)) return;
    code_.store(code);
    count_.fetch_add(1);
  }
  int count() const { return count_.load(); }
  int code() const { return code_.load(); }

 private:
  const std::atomic<bool>& stopping_;
  std::atomic<bool> reported_{false};
  std::atomic<int> count_{0};
  std::atomic<int> code_{0};
};

std::mutex rumble_lock;
std::vector<std::vector<int>> rumbles;

std::atomic<bool> rumble_gate_closed{false};

void on_rumble(uint16_t controller, uint16_t low, uint16_t high) {
  {
    std::lock_guard<std::mutex> g(rumble_lock);
    rumbles.push_back({controller, low, high});
  }
  // A slow listener: the next events pile up in the queue meanwhile.
  while (rumble_gate_closed.load()) core_sleep_ms(2);
}

size_t rumble_count() {
  std::lock_guard<std::mutex> g(rumble_lock);
  return rumbles.size();
}

std::vector<std::vector<int>> motions;

void on_motion(uint16_t controller, uint8_t kind, uint16_t rate) {
  std::lock_guard<std::mutex> g(rumble_lock);
  motions.push_back({controller, kind, rate});
}

size_t motion_count() {
  std::lock_guard<std::mutex> g(rumble_lock);
  return motions.size();
}

// Takes the captured log and counts the lines holding the text.
int take_log_count(const std::string& text) {
  int n = 0;
  for (const auto& line : CoreLog::take()) n += line.find(text) != std::string::npos;
  return n;
}

// What a host's ENet sends to disconnect: protocol header with sent time, then the
// acknowledged disconnect command.
const std::vector<uint8_t> disconnect_datagram = {0x80, 0x00, 0x12, 0x34, 0x84, 0xFF, 0x00, 0x02, 0, 0, 0, 0};

void send_datagram(int fd, const ENetAddress& to, const std::vector<uint8_t>& bytes) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to.host;
  address.sin_port = htons(to.port);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

// The bytes from a socket of its own on loopback, one the host never used.
void send_from_stranger(const ENetAddress& to, const std::vector<uint8_t>& bytes) {
  int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  send_datagram(stranger, to, bytes);
  close(stranger);
}

std::mutex quality_lock;
std::vector<int> qualities;

void on_quality(int status) {
  std::lock_guard<std::mutex> g(quality_lock);
  qualities.push_back(status);
}

std::vector<int> quality_changes() {
  std::lock_guard<std::mutex> g(quality_lock);
  return qualities;
}

// The client's control stream against a stand-in host on loopback, with the parts of the
// connection it reads held by the fixture; whatever a test started is stopped and destroyed at
// its end. Only the core's log goes through the connection's instance.
class ControlStream : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_EQ(0, enet_initialize());
    core_fill_default_callbacks_for_test();
    for (int i = 0; i < 16; ++i) key_[i] = static_cast<uint8_t>(i * 3);
    auto* in = reinterpret_cast<sockaddr_in*>(&remote_);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remoteLength_ = sizeof(sockaddr_in);
    rtsp_.controlConnectData = 0x1234;
    control_.connection = {&version_, key_, &rtsp_, &remote_, &remoteLength_, &local_, &listener_, &connection_stopping,
                           &ended_};
    std::lock_guard<std::mutex> g(rumble_lock);
    rumbles.clear();
    motions.clear();
    std::lock_guard<std::mutex> q(quality_lock);
    qualities.clear();
  }
  void TearDown() override {
    finish();
    host_.reset();
    enet_deinitialize();
    CoreTest::TearDown();
  }
  void core_fill_default_callbacks_for_test() {
    listener_.onRumble = on_rumble;
    listener_.onMotionRequest = on_motion;
    core_fill_default_callbacks(nullptr, nullptr, &listener_);
    listener_.onQualityChange = on_quality;
  }
  void version(int major, int minor, int patch, int build = 0) {
    version_ = CORE_HOST_VERSION{major, minor, patch, build};
  }
  // A stand-in host serving the control port; `enabled` is its encryption flags.
  ControlHost& serve(bool encrypted, uint32_t enabled = 0) {
    host_ = std::make_unique<ControlHost>(key_);
    host_->encrypted = encrypted;
    host_->enabled = enabled;
    host_->start();
    rtsp_.controlPort = host_->port;
    return *host_;
  }
  void init() {
    ASSERT_EQ(0, core_control_init_with_clock(&control_, clock_));
    initialised_ = true;
  }
  void start() { ASSERT_EQ(0, core_control_start(&control_)); }
  void init_and_start() {
    init();
    start();
  }
  // The stop as the connection does it.
  void finish() {
    if (!initialised_) return;
    initialised_ = false;
    connection_stopping.store(true);
    core_control_stop(&control_);
    core_control_destroy(&control_);
  }

  CORE_HOST_VERSION version_{};
  uint8_t key_[16] = {};
  CORE_RTSP_RESULTS rtsp_{};
  sockaddr_storage remote_{};
  socklen_t remoteLength_ = 0;
  sockaddr_storage local_{};
  CORE_LISTENER_TABLE listener_{};
  std::atomic<bool> connection_stopping{false};
  EndRecorder ended_{connection_stopping};
  CORE_CONTROL_STREAM control_;
  base::ManualClock clock_;
  std::unique_ptr<ControlHost> host_;
  bool initialised_ = false;
};

TEST_F(ControlStream, EncryptedStartPingsAndHostEvents) {
  version(7, 1, 431, 0);
  rtsp_.encryptionEnabled = 0;  // the 16-byte IV form
  ControlHost& host = serve(true);
  init_and_start();
  // The client hears of the connection before the host does.
  ASSERT_TRUE(wait_until([&] { return host.connected.load(); }, kControlWait));
  EXPECT_EQ(0x1234u, host.connectData.load());
  ASSERT_TRUE(host.wait_for(CORE_CONTROL_TYPE_PERIODIC_PING, 2));
  auto messages = host.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(0x0302, messages[0].type);
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), messages[0].payload);
  EXPECT_EQ(0u, messages[0].sequence);
  EXPECT_EQ(0x0307, messages[1].type);
  EXPECT_EQ((std::vector<uint8_t>{0}), messages[1].payload);
  EXPECT_EQ(1u, messages[1].sequence);
  EXPECT_EQ((std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}), messages[2].payload);
  EXPECT_EQ(0, host.count(0xDEAD));

  // A key-frame request on this generation is start A again.
  core_control_request_idr(&control_);
  ASSERT_TRUE(host.wait_for(0x0302, 2));

  host.send(0x010B, {0, 0, 0, 0, 1, 0, 0x34, 0x12, 0x78, 0x56});
  ASSERT_TRUE(wait_until([] { return rumble_count() >= 1; }, kControlWait));
  {
    std::lock_guard<std::mutex> g(rumble_lock);
    ASSERT_EQ(1u, rumbles.size());
    EXPECT_EQ((std::vector<int>{1, 0x1234, 0x5678}), rumbles[0]);
  }

  // The normal end before any frame reached the connection status reports -102.
  host.send(0x0109, {0x80, 0x03, 0x00, 0x23});
  ASSERT_TRUE(wait_until([&] { return ended_.count() > 0; }, kControlWait));
  EXPECT_EQ(1, ended_.count());
  EXPECT_EQ(CORE_TERM_ENDED_EARLY, ended_.code());
  EXPECT_TRUE(CoreLog::contains("Server notified termination reason: 0x80030023"));
  finish();
  // Messages went both ways under the 16-byte form; the warning about it came once.
  EXPECT_EQ(1, take_log_count("Control stream encryption uses the host's 16-byte IV form"));
}

TEST_F(ControlStream, OlderHostsGetLossStatisticsAndMergedInvalidations) {
  version(7, 1, 414, 0);
  control_.connection.rfiEnabled = true;
  ControlHost& host = serve(false);
  init();
  // Ranges queued together go out as one request.
  core_control_queue_rfi_range(&control_, 10, 12);
  core_control_queue_rfi_range(&control_, 20, 25);
  core_control_queue_rfi_range(&control_, 30, 31);
  start();
  ASSERT_TRUE(host.wait_for(0x0201, 3));
  ASSERT_TRUE(host.wait_for(0x0301, 1));
  // The loss thread sent statistics three times, where a newer host would have had pings.
  EXPECT_EQ(0, host.count(CORE_CONTROL_TYPE_PERIODIC_PING));
  auto messages = host.messages();
  EXPECT_EQ(0x0305, messages[0].type);
  EXPECT_EQ(0x0307, messages[1].type);
  std::vector<uint8_t> expected(24, 0);
  expected[0] = 10;
  expected[8] = 31;
  bool sawMerged = false;
  for (auto& m : messages) {
    if (m.type == 0x0301) {
      EXPECT_EQ(expected, m.payload);
      sawMerged = true;
    }
    if (m.type == 0x0201) {
      EXPECT_EQ(32u, m.payload.size());
    }
  }
  EXPECT_TRUE(sawMerged);
  EXPECT_EQ(1, host.count(0x0301));
  EXPECT_TRUE(CoreLog::contains("Invalidate reference frame request sent (10 to 31)"));
}

TEST_F(ControlStream, ConnectTimesOutWithoutHost) {
  version(7, 1, 431, 0);
  rtsp_.controlPort = 9;
  init();
  CORE_THREAD stopper;
  core_thread_create(
      "Stopper",
      [](void* stopping) {
        core_sleep_ms(150);  // the stop comes while the connect waits
        static_cast<std::atomic<bool>*>(stopping)->store(true);
      },
      &connection_stopping, &stopper);
  EXPECT_EQ(CORE_EINTERRUPTED, core_control_start(&control_));
  core_thread_join(&stopper);
  EXPECT_TRUE(CoreLog::contains("Failed to establish ENet connection on UDP port 9: error 10004"));
}

// A host of an older generation that takes the control connection on TCP, reads what the client
// sends and never answers.
struct SilentTcpControlHost {
  int listener = -1;
  std::atomic<int> connection{-1};
  std::atomic<int> heard{0};
  std::thread thread;

  SilentTcpControlHost() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CORE_CONTROL_TCP_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 1) != 0) return;
    thread = std::thread([this] {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      connection.store(c);
      uint8_t byte;
      // Counts what arrives until the client hangs up; answers nothing.
      while (recv(c, &byte, 1, 0) == 1) heard.fetch_add(1);
    });
  }
  bool listening() const { return thread.joinable(); }
  // Ends the connection from the host's side, which frees a client still stuck on it.
  void hang_up() {
    int c = connection.load();
    if (c >= 0) shutdown(c, SHUT_RDWR);
  }
  ~SilentTcpControlHost() {
    shutdown(listener, SHUT_RDWR);
    hang_up();
    if (thread.joinable()) thread.join();
    if (connection.load() >= 0) close(connection.load());
    close(listener);
  }
};

// Start A goes out on TCP and its answer never comes: the wait ends at its limit as a time-out, or
// at once on a stop. The manual clock is moved only by the limit case, so in the stop case the
// limit is never reached and only the stop can end the wait.
TEST_F(ControlStream, AnUnansweredStartOnTcpEndsAtItsLimitOrOnAStop) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  struct Case {
    const char* name;
    bool stop;  // else the clock passes the limit
    int code;
  } cases[] = {{"limit", false, CORE_ETIMEDOUT}, {"stop", true, CORE_EINTERRUPTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreLog::take();
    connection_stopping.store(false);
    version(4, 0, 0, 0);
    SilentTcpControlHost host;
    ASSERT_TRUE(host.listening());
    init();
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread starter([&] {
      result.store(core_control_start(&control_));
      done.store(true);
    });
    const int startALength = 4 + control_.tables->startALength;
    ASSERT_TRUE(wait_until([&] { return host.heard.load() >= startALength; }, kControlWait));
    if (c.stop) {
      connection_stopping.store(true);
    } else {
      clock_.advance_ms(10000);
    }
    bool ended = wait_until([&] { return done.load(); }, kControlWait);
    host.hang_up();
    starter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(c.code, result.load());
    EXPECT_TRUE(CoreLog::contains("Start A failed: " + std::to_string(c.code)));
    EXPECT_EQ(CORE_INVALID_SOCKET, control_.tcp);
    finish();
  }
}

TEST_F(ControlStream, QueuedRumblesCoalescePerController) {
  version(7, 1, 431, 0);
  ControlHost& host = serve(true);
  init_and_start();
  rumble_gate_closed.store(true);
  host.send(0x010B, {0, 0, 0, 0, 0, 0, 1, 0, 1, 0});
  ASSERT_TRUE(wait_until([] { return rumble_count() >= 1; }, kControlWait));
  ASSERT_EQ(1u, rumble_count());
  // While the listener is busy: two for controller 0, then one for controller 1.
  host.send(0x010B, {0, 0, 0, 0, 0, 0, 2, 0, 2, 0});
  host.send(0x010B, {0, 0, 0, 0, 0, 0, 3, 0, 3, 0});
  const auto last = host.send(0x010B, {0, 0, 0, 0, 1, 0, 4, 0, 4, 0});
  // Its replay is refused by the receive thread, in order, once the three have queued up behind
  // the busy listener.
  host.send_raw(last);
  ASSERT_TRUE(wait_until([] { return CoreLog::contains("Discarding repeated control packet"); }, kControlWait));
  rumble_gate_closed.store(false);
  ASSERT_TRUE(wait_until([] { return rumble_count() >= 3; }, kControlWait));
  // A later rumble of another controller comes after whatever the queue still held.
  host.send(0x010B, {0, 0, 0, 0, 2, 0, 9, 0, 9, 0});
  ASSERT_TRUE(wait_until([] { return rumble_count() >= 4; }, kControlWait));
  {
    std::lock_guard<std::mutex> g(rumble_lock);
    ASSERT_EQ(4u, rumbles.size());
    EXPECT_EQ((std::vector<int>{0, 1, 1}), rumbles[0]);
    EXPECT_EQ((std::vector<int>{0, 3, 3}), rumbles[1]);  // the second message for controller 0 won
    EXPECT_EQ((std::vector<int>{1, 4, 4}), rumbles[2]);
    EXPECT_EQ((std::vector<int>{2, 9, 9}), rumbles[3]);
  }
}

TEST_F(ControlStream, VideoRequestsOutsideTheControlStreamLifetimeAreIgnored) {
  version(7, 1, 431, 0);
  uint8_t status[CORE_FRAME_FEC_STATUS_LENGTH] = {};
  core_control_request_idr(&control_);
  core_control_queue_rfi_range(&control_, 1, 2);
  core_control_queue_ltr_ack(&control_, 3, true);
  core_control_queue_frame_fec_status(&control_, status);
  core_control_update_connection_status(&control_, 4);
  ControlHost& host = serve(true);
  init_and_start();
  ASSERT_TRUE(host.wait_for(CORE_CONTROL_TYPE_PERIODIC_PING, 2));
  EXPECT_EQ(1, host.count(0x0302));  // start A only: no key-frame request left over
  finish();
  core_control_request_idr(&control_);
  core_control_update_connection_status(&control_, 5);
}

TEST_F(ControlStream, DisconnectDatagramCountsOnlyFromTheHostsAddress) {
  version(7, 1, 431, 0);
  rtsp_.encryptionEnabled = CORE_ENCRYPTION_CONTROL;
  ControlHost& host = serve(true, CORE_ENCRYPTION_CONTROL);
  init_and_start();
  ASSERT_TRUE(wait_until([&] { return host.client_address().port != 0; }, kControlWait));
  ENetAddress client = host.client_address();

  // A stranger on loopback sends the host's disconnect datagram: it changes nothing.
  send_from_stranger(client, disconnect_datagram);
  host.send(0x010B, {0, 0, 0, 0, 2, 0, 5, 0, 5, 0});
  ASSERT_TRUE(wait_until([] { return rumble_count() == 1; }, kControlWait));
  EXPECT_FALSE(CoreLog::contains("ENet disconnect event pending"));
  EXPECT_EQ(0, ended_.count());

  // The same datagram from the host's own socket starts the disconnect wait, which ends
  // the stream when the real disconnect never follows.
  send_datagram(host.host->socket, client, disconnect_datagram);
  ASSERT_TRUE(wait_until([] { return CoreLog::contains("ENet disconnect event pending"); }, kControlWait));
  ASSERT_TRUE(wait_until([&] { return ended_.count() == 1; }, 4s));
  EXPECT_EQ(-1, ended_.code());
  EXPECT_TRUE(CoreLog::contains("Disconnect event timeout expired"));
}

// Datagrams longer than the reliable-UDP library reads, from a stranger and from the host's own
// socket: each is dropped with a log line, and the host's next message still arrives.
TEST_F(ControlStream, DatagramsTooLongForTheLibraryAreDroppedAndTheStreamGoesOn) {
  version(7, 1, 431, 0);
  rtsp_.encryptionEnabled = CORE_ENCRYPTION_CONTROL;
  ControlHost& host = serve(true, CORE_ENCRYPTION_CONTROL);
  init_and_start();
  ASSERT_TRUE(wait_until([&] { return host.client_address().port != 0; }, kControlWait));
  ENetAddress client = host.client_address();
  send_from_stranger(client, std::vector<uint8_t>(5000, 0x80));
  send_datagram(host.host->socket, client, std::vector<uint8_t>(65000, 0x80));
  host.send(0x010B, {0, 0, 0, 0, 2, 0, 5, 0, 5, 0});
  ASSERT_TRUE(wait_until([] { return rumble_count() == 1; }, kControlWait));
  EXPECT_EQ(0, ended_.count());
  const std::vector<std::string> lines = CoreLog::take();
  EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("too long") != std::string::npos; }));
}

TEST_F(ControlStream, ReplayedHostMessagesReachTheListenerOnce) {
  version(7, 1, 431, 0);
  ControlHost& host = serve(true, CORE_ENCRYPTION_CONTROL);
  init();
  // What is negotiated by the start is what both directions use.
  rtsp_.encryptionEnabled = CORE_ENCRYPTION_CONTROL;
  start();
  // Motion requests are never coalesced, so each one that gets through is seen.
  auto first = host.send(0x5501, {0, 0, 100, 0, 1});
  host.send_raw(first);
  host.send(0x5501, {0, 0, 200, 0, 2});
  ASSERT_TRUE(wait_until([] { return motion_count() >= 2; }, kControlWait));
  // A third request arrives after the replay: had the replay got through, it would be seen first.
  host.send(0x5501, {0, 0, 250, 0, 3});
  ASSERT_TRUE(wait_until([] { return motion_count() >= 3; }, kControlWait));
  {
    std::lock_guard<std::mutex> g(rumble_lock);
    ASSERT_EQ(3u, motions.size());
    EXPECT_EQ((std::vector<int>{0, 1, 100}), motions[0]);
    EXPECT_EQ((std::vector<int>{0, 2, 200}), motions[1]);
    EXPECT_EQ((std::vector<int>{0, 3, 250}), motions[2]);
  }
  EXPECT_TRUE(CoreLog::contains("Discarding repeated control packet (sequence 0, newest 0)"));
  finish();
  EXPECT_TRUE(CoreLog::contains("Discarded 1 repeated or outdated control packets"));
  EXPECT_EQ(0, take_log_count("16-byte IV form"));  // the 12-byte form was negotiated
}

TEST_F(ControlStream, HostEndAfterTheFirstFrameIsANormalEnd) {
  version(7, 1, 430, 0);  // G6: plain messages, 16-bit termination reasons
  ControlHost& host = serve(false);
  init_and_start();
  core_control_update_connection_status(&control_, 50);
  host.send(0x0100, {0x00, 0x01});
  ASSERT_TRUE(wait_until([&] { return ended_.count() == 1; }, kControlWait));
  EXPECT_EQ(0, ended_.code());
  EXPECT_TRUE(CoreLog::contains("Server notified termination reason: 0x0100"));
}

// Another thread that holds the send lock at the moment the host's end arrives, as a sender of
// input or statistics does: it takes the lock while the receive thread logs the host's reason and
// keeps it until the end is reported (or a limit only a fault reaches).
struct SenderAtTheEnd {
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> holding{false};
  static inline std::atomic<bool> reportedWhileHolding{false};
  // Set once `sender` is assigned: the sender thread may take the lock (and set `holding`) before the
  // assignment of its std::thread is done, so only this says that the test may join it.
  static inline std::atomic<bool> launched{false};
  static inline std::thread sender;
  static inline CORE_CONTROL_STREAM* stream = nullptr;
  static inline const EndRecorder* ended = nullptr;

  static void on_log(const char* format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    CoreLog::line("%s", text);
    if (std::string(text).find("Server notified termination reason") == std::string::npos || !armed.exchange(false)) {
      return;
    }
    sender = std::thread([] {
      core_mutex_lock(&stream->sendLock);
      holding.store(true);
      reportedWhileHolding.store(wait_until([] { return ended->count() > 0; }, 10s));
      core_mutex_unlock(&stream->sendLock);
    });
    wait_until([] { return holding.load(); }, 10s);
    launched.store(true);
  }
};

// The host's reason is reported before its end cuts the peer: a send of another thread that then
// fails on the cut peer cannot report its failure (-1) in place of the host's reason.
TEST_F(ControlStream, TheHostsEndIsReportedBeforeThePeerIsCut) {
  version(7, 1, 430, 0);  // G6: plain messages, termination type 0x0100
  ControlHost& host = serve(false);
  init_and_start();
  core_control_update_connection_status(&control_, 50);
  core_instance.connection.listener.onLogLine = &SenderAtTheEnd::on_log;
  SenderAtTheEnd::stream = &control_;
  SenderAtTheEnd::ended = &ended_;
  SenderAtTheEnd::holding.store(false);
  SenderAtTheEnd::launched.store(false);
  SenderAtTheEnd::reportedWhileHolding.store(false);
  SenderAtTheEnd::armed.store(true);
  host.send(0x0100, {0x80, 0x0E, 0x93, 0x02});
  ASSERT_TRUE(wait_until([] { return SenderAtTheEnd::launched.load(); }, 10s));
  SenderAtTheEnd::sender.join();
  EXPECT_TRUE(SenderAtTheEnd::reportedWhileHolding.load());
  ASSERT_TRUE(wait_until([&] { return ended_.count() == 1; }, kControlWait));
  EXPECT_EQ(CORE_TERM_PROTECTED_CONTENT, ended_.code());
}

// The connection status: three quiet seconds after the first frame, then windows of three
// seconds, each judged by the share of its expected frames that were received.
TEST_F(ControlStream, ConnectionQualityIsJudgedPerThreeSecondWindow) {
  version(7, 1, 431, 0);
  init();
  auto receive = [this](int frames) {
    for (int i = 0; i < frames; ++i) core_control_queue_ltr_ack(&control_, 1, false);
  };
  core_control_update_connection_status(&control_, 1);  // the first frame
  clock_.advance_ms(2999);
  core_control_update_connection_status(&control_, 5);  // still the quiet start
  clock_.advance_ms(1);
  core_control_update_connection_status(&control_, 10);  // the first window opens, expecting 5 frames
  receive(6);
  clock_.advance_ms(2999);
  core_control_update_connection_status(&control_, 20);  // 15 expected
  EXPECT_TRUE(quality_changes().empty());
  clock_.advance_ms(1);
  core_control_update_connection_status(&control_, 30);  // 6 of 15 = 40%: poor; the next window expects 10
  EXPECT_EQ(quality_changes(), (std::vector<int>{CORE_CONN_STATUS_POOR}));
  receive(9);
  clock_.advance_ms(3000);
  core_control_update_connection_status(&control_, 40);  // 90% is not enough to be okay again
  EXPECT_EQ(quality_changes().size(), 1u);
  receive(10);
  clock_.advance_ms(3000);
  core_control_update_connection_status(&control_, 50);  // 100%: okay
  EXPECT_EQ(quality_changes(), (std::vector<int>{CORE_CONN_STATUS_POOR, CORE_CONN_STATUS_OKAY}));
}

}  // namespace
