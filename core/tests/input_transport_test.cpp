// The input stream over its real transports: the control stream's reliable UDP on loopback, and
// the TCP connection of the old hosts.
#include "connection.h"
#include "control_stream.h"
#include "core_input.h"
#include "core_instance.h"
#include "input_stream.h"
#include "input_test_support.h"
#include "loopback_enet_host.h"
#include "platform.h"

#include <enet/enet.h>

#include <chrono>

#include "test_support/wait_until.h"

namespace {

// One received message, split into its parts: the first two bytes as the type, and whatever
// follows them as the payload, still in its encoded form.
struct ControlMessage {
  uint16_t type;
  uint8_t channel;
  Bytes payload;
};

// The host's end of a plain control stream: it accepts one peer and records its messages.
class PlainControlHost {
 public:
  // The thread starts last because serve() uses host_ at once. The other members already have
  // their initial values when the constructor's body runs.
  PlainControlHost() {
    host_ = loopback_enet_host(48, port);
    core_thread_create(
        "ControlHost", [](void* self) { static_cast<PlainControlHost*>(self)->serve(); }, this, &thread_);
  }
  ~PlainControlHost() {
    // The order matters: the flag ends the loop after at most one 5 ms service wait, the join
    // makes sure serve() has left host_, and only then may the ENet host be destroyed.
    stop_.store(true);
    core_thread_join(&thread_);
    enet_host_destroy(host_);
  }
  // Returns copies made under the lock, so a test can read them while serve() goes on appending.
  std::vector<ControlMessage> of_type(uint16_t type) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<ControlMessage> out;
    for (const auto& m : received_) {
      if (m.type == type) out.push_back(m);
    }
    return out;
  }
  bool wait_for(uint16_t type, size_t n) {
    return test_support::wait_until([&] { return of_type(type).size() >= n; }, std::chrono::seconds(3));
  }
  uint16_t port = 0;

 private:
  void serve() {
    ENetEvent event;
    while (!stop_.load()) {
      // Zero means nothing came within 5 ms and a negative value means an error. Both go back to
      // the check of stop_.
      if (enet_host_service(host_, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        const uint8_t* d = event.packet->data;
        size_t n = event.packet->dataLength;
        // A packet too short to hold the type is dropped. Otherwise the type is read low byte
        // first, so the bytes 06 02 give 0x0206.
        if (n >= 2) {
          std::lock_guard<std::mutex> g(lock_);
          received_.push_back({static_cast<uint16_t>(d[0] | (d[1] << 8)), event.channelID, Bytes(d + 2, d + n)});
        }
        // ENet leaves a received packet to the caller, so it is destroyed here even when it was
        // too short to record.
        enet_packet_destroy(event.packet);
      }
    }
  }
  ENetHost* host_ = nullptr;
  CORE_THREAD thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<ControlMessage> received_;
};

using InputTransport = InputOverTransportTest;

TEST_F(InputTransport, PacketsRideTheControlStreamOnTheirChannels) {
  struct Case {
    CORE_HOST_VERSION version;
    uint16_t inputType;
    bool channelsKept;  // hosts of the alternative kind keep the packet's channel
  } cases[] = {
      {{7, 1, 430, -1}, 0x0206, true},
      {{5, 0, 0, 0}, 0x0207, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.major);
    core_instance.connection.version = c.version;
    PlainControlHost host;
    // The port is known only once the host exists, and the session needs it to connect. Being
    // declared later, the session is also destroyed first, while the host still serves.
    core_instance.connection.rtsp.controlPort = host.port;
    ControlSession session;
    ASSERT_TRUE(session.ok);
    ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
    ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
    ASSERT_EQ(0, core_send_mouse_button(7, 1));
    ASSERT_EQ(0, core_send_controller_state(2, 1, 0x1000, 0, 0, 100, 0, 0, 0));
    ASSERT_EQ(0, core_send_mouse_move(-4, 4));
    // Hosts from 7.1.0 on get one more packet ahead of the three sent here, so 7.1.430 waits for
    // four messages and 5.0.0 for three.
    const bool startPacket = core_version_at_least(&c.version, 7, 1, 0);
    const size_t expected = startPacket ? 4 : 3;
    ASSERT_TRUE(host.wait_for(c.inputType, expected));
    auto messages = host.of_type(c.inputType);
    InputDecoder decoder(c.version, core_instance.connection.settings.inputKey,
                         core_instance.connection.settings.inputIv);
    std::vector<std::string> wires;
    std::vector<int> channels;
    for (const auto& m : messages) {
      std::string error;
      wires.push_back(to_hex(decoder.decode(m.payload, &error)));
      EXPECT_EQ("", error);
      channels.push_back(m.channel);
    }
    // Each packet begins with a big-endian count of the bytes after it: 0000001E is 30, the
    // controller packet's length without those four bytes. Byte order differs by field: the
    // controller's 100 is little-endian 6400, while the mouse move's -4 is big-endian FFFC.
    std::vector<std::string> want = {
        "00000005"
        "08000000"
        "01",
        "0000001E"
        "0C000000"
        "1A00"
        "0200"
        "0100"
        "1400"
        "0010"
        "00"
        "00"
        "6400"
        "0000"
        "0000"
        "0000"
        "9C00"
        "0000"
        "5500",
        "00000008"
        "07000000"
        "FFFC"
        "0004",
    };
    std::vector<int> wantChannels = {3, 18, 3};
    if (startPacket) {
      want.insert(want.begin(),
                  "00000006"
                  "0D000000"
                  "0100");
      wantChannels.insert(wantChannels.begin(), 0);
    }
    EXPECT_EQ(want, wires);
    // For hosts that don't keep the channels the same number of messages is expected, all on
    // channel 0.
    if (!c.channelsKept) wantChannels.assign(wantChannels.size(), 0);
    EXPECT_EQ(wantChannels, channels);
  }
}

TEST_F(InputTransport, OldHostsGetTheirOwnTcpConnection) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  version(4, 0, 0, 0);
  // The listener has to be there before the start, which connects to this port and fails when it
  // is refused.
  LoopbackListener listener(CORE_INPUT_TCP_PORT);
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
  ASSERT_EQ(0, core_send_keyboard_event(0x20, 3, 0));
  // The wire carries the reference size less one: 30 and 40 arrive as 001D (29) and 0027 (39),
  // while the position 10, 20 arrives unchanged as 000A and 0014.
  ASSERT_EQ(0, core_send_mouse_position(10, 20, 30, 40));
  InputDecoder decoder(core_instance.connection.version, core_instance.connection.settings.inputKey,
                       core_instance.connection.settings.inputIv);
  std::string error;
  EXPECT_EQ(
      "0000000A"
      "03000000"
      "00"
      "2000"
      "00"
      "0000",
      to_hex(decoder.decode(listener.read_message(), &error)));
  EXPECT_EQ(
      "0000000E"
      "05000000"
      "000A"
      "0014"
      "0000"
      "001D"
      "0027",
      to_hex(decoder.decode(listener.read_message(), &error)));
  EXPECT_EQ("", error);
}

TEST_F(InputTransport, OldHostWithoutInputPortFailsTheStart) {
  if (!core_test_private_network()) GTEST_SKIP() << "needs a network namespace for the fixed port";
  version(4, 0, 0, 0);
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  // Nothing listens on the port in the private network, so the start reports the refusal itself
  // and later sends report that input was not started. Stop and destroy still follow, as after a
  // start that worked.
  EXPECT_EQ(CORE_ECONNREFUSED, core_input_start(&core_instance.inputStream));
  EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, core_send_mouse_button(7, 1));
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
}

}  // namespace
