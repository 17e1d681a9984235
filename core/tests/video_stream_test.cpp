// The video stream against a stand-in host on loopback: pings, plain and encrypted video to the
// decoder thread, datagrams from strangers, and the two ends of a stream without video.
#include "connection.h"
#include "core_instance.h"
#include "core_video.h"
#include "loopback_peer.h"
#include "sockets.h"
#include "video_stream.h"
#include "video_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <base/byte_order.h>
#include <base/clock.h>

#include "test_support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

using test_support::wait_until;

// A datagram sealed by the host, its frame index in plain text `frame` (0: not given).
Bytes seal(standin::VideoSealer& sealer, const Bytes& datagram, uint32_t frame) {
  std::optional<Bytes> sealed = sealer.seal(datagram, frame);
  EXPECT_TRUE(sealed.has_value());
  return sealed.value_or(Bytes{});
}

// How long a test waits for the video thread to hand over what the host sent.
constexpr std::chrono::milliseconds kVideoWait{5000};

class VideoStreamTest : public VideoPathTest {
 protected:
  void SetUp() override {
    VideoPathTest::SetUp();
    ASSERT_TRUE(host_.bound());
    sockaddr_in* remote = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    remote->sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &remote->sin_addr);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    core_instance.connection.rtsp.videoPort = host_.port();
    core_instance.connection.video.videoSetup = [](int, int, int, int, void*, int) { return 0; };
    core_instance.connection.video.videoStart = [] {};
    core_instance.connection.video.videoStop = [] {};
    core_instance.connection.video.videoCleanup = [] {};
    core_instance.connection.video.videoCapabilityMask = 0;  // units go through "VideoDec"
    core_instance.videoTiming.pingIntervalMs = 50;
    for (int i = 0; i < 16; ++i) core_instance.connection.settings.inputKey[i] = static_cast<uint8_t>(0xA0 + i);
  }
  void TearDown() override {
    if (running_) core_video_stop(&core_instance.videoStream);
    VideoPathTest::TearDown();
  }
  void run() {
    start();
    ASSERT_EQ(core_video_start(&core_instance.videoStream, nullptr, 0), 0);
    running_ = true;
  }
  // With video encryption on, once the host knows the client's address: the host's sealer.
  standin::VideoSealer run_encrypted() {
    core_instance.connection.rtsp.encryptionEnabled = CORE_ENCRYPTION_VIDEO;
    run();
    host_.receive();
    standin::Key16 key;
    std::copy(core_instance.connection.settings.inputKey, core_instance.connection.settings.inputKey + 16, key.begin());
    return standin::VideoSealer(key);
  }
  // A listener on the older hosts' video TCP port, queueing up to `backlog` connections; `a` is
  // given its address.
  static int listen_on_video_tcp_port(int backlog, sockaddr_in& a) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CORE_VIDEO_TCP_PORT);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(listener, backlog), 0);
    return listener;
  }

  LoopbackPeer host_{"127.0.0.1"};
  bool running_ = false;
};

TEST_F(VideoStreamTest, PlainVideoReachesTheDecoderThreadAndPingsSayPing) {
  run();
  EXPECT_EQ(host_.receive(), (Bytes{'P', 'I', 'N', 'G'}));
  VideoPacketizer packetizer{test_host_params()};
  for (uint32_t f = 1; f <= 10; ++f) {
    for (const VideoPacket& p :
         packetizer.packetize(f, f == 1, f == 1 ? h264_key_frame(2500, f) : h264_predicted_frame(2500, f))) {
      if (p.shard != 1) host_.send_to_client(p.bytes);  // one loss per frame, repaired
    }
  }
  ASSERT_TRUE(wait_until([&] { return rec().unit_count() == 10; }, kVideoWait));
  EXPECT_TRUE(CoreLog::contains("Received first video packet after "));
  std::lock_guard<std::mutex> lock(rec().mutex);
  EXPECT_EQ(rec().units[0].frame.frameKind, CORE_FRAME_KIND_KEY);
  EXPECT_EQ(rec().units[9].frame.frameIndex, 10u);
  EXPECT_TRUE(rec().terminations.empty());
}

TEST_F(VideoStreamTest, EncryptedVideoIsDecryptedAndForgedOrStaleDatagramsAreDropped) {
  standin::VideoSealer sealer = run_encrypted();
  VideoPacketizer packetizer{test_host_params()};
  auto frame1 = packetizer.packetize(1, true, h264_key_frame(2500));
  // A forged copy of the first packet: its tag does not match.
  Bytes forged = seal(sealer, frame1[0].bytes, 1);
  forged[40] ^= 1;
  host_.send_to_client(forged);
  for (const VideoPacket& p : frame1) host_.send_to_client(seal(sealer, p.bytes, 1));
  ASSERT_TRUE(wait_until([&] { return rec().unit_count() == 1; }, kVideoWait));
  EXPECT_TRUE(CoreLog::contains("Failed to decrypt video packet!\n"));

  // Frame 1 is over: a datagram that says so in plain text is dropped before decryption, even
  // though it would decrypt; so is one with a broken tag, which would otherwise log.
  CoreLog::take();
  Bytes stale = seal(sealer, frame1[0].bytes, 1);
  stale[40] ^= 1;
  host_.send_to_client(stale);
  auto frame2 = packetizer.packetize(2, false, h264_predicted_frame(2500));
  // Frame index 0 in plain text means "not given": always decrypted.
  for (const VideoPacket& p : frame2) host_.send_to_client(seal(sealer, p.bytes, 0));
  ASSERT_TRUE(wait_until([&] { return rec().unit_count() == 2; }, kVideoWait));
  EXPECT_FALSE(CoreLog::contains("Failed to decrypt video packet!\n"));
  std::lock_guard<std::mutex> lock(rec().mutex);
  EXPECT_EQ(rec().units[0].frame.frameKind, CORE_FRAME_KIND_KEY);
  EXPECT_EQ(rec().units[1].frame.frameIndex, 2u);
}

TEST_F(VideoStreamTest, DatagramsFromAnotherAddressOrPortAreIgnored) {
  LoopbackPeer otherPort("127.0.0.1");
  LoopbackPeer samePortElsewhere("127.0.0.2");
  ASSERT_TRUE(otherPort.bound());
  std::vector<LoopbackPeer*> strangers{&otherPort};
  if (samePortElsewhere.bound()) strangers.push_back(&samePortElsewhere);
  run();
  host_.receive();
  VideoPacketizer packetizer{test_host_params()};
  const Bytes strangers_picture = h264_key_frame(2500, 1);
  for (const VideoPacket& p : packetizer.packetize(1, true, strangers_picture)) {
    for (LoopbackPeer* stranger : strangers) {
      stranger->set_client(host_.client());
      stranger->send_to_client(p.bytes);
    }
  }
  // The same frame from the host is taken. Its datagrams reach the stream's socket after the
  // strangers', and its picture is another: the one unit made is the host's frame, or a stranger's
  // was taken (and the host's then dropped as a repeat), with no time given to the strangers.
  const Bytes hosts_picture = h264_key_frame(2500, 2);
  VideoPacketizer again{test_host_params()};
  for (const VideoPacket& p : again.packetize(1, true, hosts_picture)) host_.send_to_client(p.bytes);
  ASSERT_TRUE(wait_until([&] { return rec().unit_count() >= 1; }, kVideoWait));
  std::lock_guard<std::mutex> lock(rec().mutex);
  ASSERT_EQ(rec().units.size(), 1u);
  const Bytes& joined = rec().units[0].joined;
  ASSERT_GE(joined.size(), hosts_picture.size());
  EXPECT_TRUE(std::equal(hosts_picture.begin(), hosts_picture.end(), joined.begin()));
}

// The host's own sealed datagram that numbers its frame far ahead: encrypted datagrams of frames
// behind the queue are dropped before decryption, so the stream after it must count as behind
// there too for the queue to follow it.
TEST_F(VideoStreamTest, AnAuthenticDatagramFarAheadDoesNotHideTheStreamBeforeDecryption) {
  standin::VideoSealer sealer = run_encrypted();
  // One frame at a time, each read off the socket before the next, so that none is lost to a
  // full receive buffer and the host sees the client's key-frame requests as it goes.
  auto drained = [] {
    int pending = 0;
    return ::ioctl(core_instance.videoStream.udpSocket, FIONREAD, &pending) == 0 && pending == 0;
  };
  auto send = [&](const Bytes& datagram, uint32_t frame) {
    host_.send_to_client(seal(sealer, datagram, frame));
    ASSERT_TRUE(wait_until(drained, kVideoWait));
  };
  VideoPacketizer packetizer{test_host_params()};
  auto deliver = [&](const VideoPacket& p) { send(p.bytes, p.frame); };
  stream_live(packetizer, 1, 20, deliver);
  ASSERT_TRUE(wait_until([&] { return rec().unit_count() == 20; }, kVideoWait));

  VideoPacketizer peek = packetizer;
  Bytes ahead = peek.packetize(21, false, h264_predicted_frame(2500, 21)).front().bytes;
  base::store_le32(ahead.data() + packetizer.header_length() + 4, 21 + 20000);
  send(ahead, 21 + 20000);
  stream_live(packetizer, 21, 80, deliver);
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(rec().mutex);
        return !rec().units.empty() && rec().units.back().frame.frameIndex == 80;
      },
      kVideoWait));
  std::lock_guard<std::mutex> lock(rec().mutex);
  // The key-frame request may reach the host a frame or two late.
  expect_picture_restarted(20, 21 + CORE_RTP_QUEUE_FOLLOW_AFTER_FRAMES + 6, 80);
}

TEST_F(VideoStreamTest, PingsWithAPayloadAreNumberedFromOne) {
  for (int i = 0; i < 16; ++i) core_instance.connection.rtsp.videoPing[i] = static_cast<uint8_t>('a' + i);
  run();
  for (uint32_t n = 1; n <= 3; ++n) {
    Bytes ping = host_.receive();
    ASSERT_EQ(ping.size(), 20u);
    EXPECT_EQ(Bytes(ping.begin(), ping.begin() + 16),
              Bytes(core_instance.connection.rtsp.videoPing, core_instance.connection.rtsp.videoPing + 16));
    EXPECT_EQ(Bytes(ping.begin() + 16, ping.end()), (Bytes{0, 0, 0, static_cast<uint8_t>(n)}));
  }
}

TEST_F(VideoStreamTest, NoVideoAtAllEndsWithMinus100AndTheStopSaysSo) {
  core_instance.videoTiming.receiveTimeoutMs = 10;
  core_instance.videoTiming.noTrafficLimitMs = 200;
  run();
  ASSERT_TRUE(wait_until([&] { return !rec().termination_codes().empty(); }, kVideoWait));
  EXPECT_EQ(rec().termination_codes(), (std::vector<int>{CORE_TERM_NO_VIDEO_TRAFFIC}));
  EXPECT_TRUE(CoreLog::contains("Terminating connection due to lack of video traffic\n"));
  core_video_stop(&core_instance.videoStream);
  running_ = false;
  EXPECT_TRUE(CoreLog::contains("No video traffic was ever received from the host!\n"));
}

TEST_F(VideoStreamTest, PacketsWithoutACompleteKeyFrameEndWithMinus101) {
  core_instance.videoTiming.noFrameLimitMs = 300;
  base::ManualClock clock;
  core_video_init_with_clock(&core_instance.videoStream, clock);
  started_ = true;
  ASSERT_EQ(core_video_start(&core_instance.videoStream, nullptr, 0), 0);
  running_ = true;
  host_.receive();
  VideoPacketizer packetizer{test_host_params()};
  uint32_t frame = 1;
  // Predicted frames only, as a host that lost its key frame would send them.
  auto send_frame = [&] {
    for (const VideoPacket& p : packetizer.packetize(frame++, false, h264_predicted_frame(500)))
      host_.send_to_client(p.bytes);
  };
  // The queue reports each frame it begins, after the receive thread has judged its packet.
  auto judged = [&](uint32_t f) {
    std::lock_guard<std::mutex> lock(rec().mutex);
    return std::find(rec().statusFrames.begin(), rec().statusFrames.end(), f) != rec().statusFrames.end();
  };
  send_frame();
  ASSERT_TRUE(wait_until([&] { return judged(1); }, kVideoWait));
  clock.advance_ms(299);
  send_frame();
  ASSERT_TRUE(wait_until([&] { return judged(2); }, kVideoWait));
  EXPECT_TRUE(rec().termination_codes().empty());
  clock.advance_ms(1);
  send_frame();
  ASSERT_TRUE(wait_until([&] { return !rec().termination_codes().empty(); }, kVideoWait));
  EXPECT_EQ(rec().termination_codes(), (std::vector<int>{CORE_TERM_NO_FRAME}));
  EXPECT_TRUE(CoreLog::contains("Terminating connection due to lack of a successful video frame\n"));
  EXPECT_EQ(rec().unit_count(), 0u);
}

TEST_F(VideoStreamTest, Generation3HostGetsATcpConnectionClosedOnceThePingsRun) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  sockaddr_in a;
  int listener = listen_on_video_tcp_port(1, a);
  set_version(3, 0, 0, 0);
  core_instance.connection.video.videoCapabilityMask = CAPABILITY_DIRECT_SUBMIT;
  run();
  EXPECT_FALSE(core_instance.videoStream.decodeThreadStarted);  // units go straight to the decoder
  EXPECT_EQ(core_instance.videoStream.tcpSocket, CORE_INVALID_SOCKET);
  int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  timeval tv{2, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char byte;
  EXPECT_EQ(recv(connection, &byte, 1, 0), 0);  // closed by the client
  close(connection);
  close(listener);
  EXPECT_EQ(host_.receive(), (Bytes{'P', 'I', 'N', 'G'}));
}

TEST_F(VideoStreamTest, Generation3StartFailsWhenNothingListensOnTheVideoTcpPort) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  set_version(3, 0, 0, 0);
  start();
  EXPECT_NE(core_video_start(&core_instance.videoStream, nullptr, 0), 0);
  EXPECT_EQ(core_instance.videoStream.udpSocket, CORE_INVALID_SOCKET);
}

// The host's video port takes no more connections (its queue is full), so the connect could only
// wait out its limit; a stop that comes while the start is under way ends it as interrupted.
TEST_F(VideoStreamTest, Generation3StopDuringTheVideoTcpConnectEndsTheStart) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  sockaddr_in a;
  int listener = listen_on_video_tcp_port(0, a);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(f);
  }
  set_version(3, 0, 0, 0);
  // The decoder's start runs just before the connect: the stop comes from there.
  core_instance.connection.video.videoStart = [] { core_instance.connectionStopping.store(true); };
  start();
  EXPECT_EQ(core_video_start(&core_instance.videoStream, nullptr, 0), CORE_EINTERRUPTED);
  EXPECT_TRUE(CoreLog::contains("Connection attempt interrupted (TCP port 47996)"));
  EXPECT_EQ(core_instance.videoStream.tcpSocket, CORE_INVALID_SOCKET);
  EXPECT_EQ(core_instance.videoStream.udpSocket, CORE_INVALID_SOCKET);
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(VideoStreamTest, FailedDecoderSetupFailsTheStartWithItsValue) {
  core_instance.connection.video.videoSetup = [](int, int, int, int, void*, int) { return -7; };
  start();
  EXPECT_EQ(core_video_start(&core_instance.videoStream, nullptr, 0), -7);
}

}  // namespace
