// What the core sends as input, read back by the stand-in host: first its decoder fed in process
// with the core's messages, then a running stand-in host over the real control stream.
#include "connection.h"
#include "control_stream.h"
#include "core_input.h"
#include "core_instance.h"
#include "host_process.h"
#include "input_decode.h"
#include "input_stream.h"
#include "input_test_support.h"

#include <enet/enet.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
using standin::testing::HostProcess;

namespace {

// Pairs one sender call with the packets a host must read from it, in order. The list can be
// longer than one: an arrival call sends the arrival and then a controller state.
struct Step {
  std::function<int()> send;
  std::vector<json> expected;  // fields each decoded packet must have
};

// One script of every sender, with what a host of this version must read from it.
std::vector<Step> script(const CORE_HOST_VERSION& v) {
  // A negative build number marks a host of the alternative kind. Such a host gets the key flags
  // as given, where a GameStream host reads 0, and it alone has the horizontal wheel and the
  // arrival packet.
  const bool alternative = v.build < 0;
  // Moves, positions and controller states can be merged while they wait in the queue. The script
  // sends each of them at most once per controller, so the number of packets does not depend on
  // how fast the sender thread runs.
  std::vector<Step> steps = {
      {[] { return core_send_mouse_move(5, -3); }, {{{"kind", "mouse_move"}, {"dx", 5}, {"dy", -3}}}},
      {[] { return core_send_mouse_position(100, 200, 1920, 1080); },
       {{{"kind", "mouse_position"}, {"x", 100}, {"y", 200}, {"width", 1920}, {"height", 1080}}}},
      {[] { return core_send_mouse_button(7, 1); }, {{{"kind", "mouse_button"}, {"action", "press"}, {"button", 1}}}},
      {[] { return core_send_mouse_button(8, 2); }, {{{"kind", "mouse_button"}, {"action", "release"}, {"button", 2}}}},
      {[] { return core_send_keyboard_event(0x41, 3, 0x02); },
       {{{"kind", "keyboard"}, {"action", "down"}, {"key", "0x0041"}, {"modifiers", "0x02"}, {"flags", 0}}}},
      {[] { return core_send_keyboard_event_ex(0x42, 4, 0, 1); },
       {{{"kind", "keyboard"}, {"action", "up"}, {"key", "0x0042"}, {"flags", alternative ? 1 : 0}}}},
      {[] { return core_send_scroll(1); }, {{{"kind", "scroll"}, {"amount", 120}, {"repeat_ok", true}}}},
  };
  if (v.major == 3) {
    steps.push_back({[] { return core_send_controller_state(1, 1, 0x1001, 10, 20, 300, -300, 5, -5); },
                     {{{"kind", "controller_gen3"}, {"buttons", "0x1001"}}}});
  } else {
    steps.push_back({[] { return core_send_controller_state(1, 1, 0x1001, 10, 20, 300, -300, 5, -5); },
                     {{{"kind", "controller"},
                       {"controller", 1},
                       {"active_mask", "0x0001"},
                       {"buttons", "0x00001001"},
                       {"left_trigger", 10},
                       {"right_trigger", 20},
                       {"left_x", 300},
                       {"left_y", -300},
                       {"right_x", 5},
                       {"right_y", -5},
                       {"constants_ok", true}}}});
  }
  if (alternative) {
    steps.push_back({[] { return core_send_hscroll(-1); }, {{{"kind", "hscroll"}, {"amount", -120}}}});
    // The call passes capabilities 0x100 and the packet must carry 0x0108. The state that follows
    // has the same number and mask but no button pressed: the 0xFFFF belongs to the arrival alone.
    steps.push_back({[] { return core_send_controller_arrival(2, 3, 1, 0xFFFF, 0x100); },
                     {{{"kind", "controller_arrival"},
                       {"controller", 2},
                       {"type", 1},
                       {"capabilities", "0x0108"},
                       {"buttons", "0x0000ffff"}},
                      {{"kind", "controller"},
                       {"controller", 2},
                       {"active_mask", "0x0003"},
                       {"buttons", "0x00000000"},
                       {"constants_ok", true}}}});
  }
  return steps;
}

// The fields of `want` that `got` lacks or holds otherwise, as text; empty when it has them all.
std::string mismatch(const json& got, const json& want) {
  // Compares one way: fields that `got` has beyond `want` are ignored, so a step names just what
  // matters to it. The result lists the failing keys and then the whole packet, so a failed
  // EXPECT_EQ prints its cause.
  std::string out;
  for (const auto& [key, value] : want.items()) {
    // contains() must come first, because operator[] on a const json may not be given a missing
    // key.
    if (!got.contains(key) || got[key] != value) out += key + " ";
  }
  return out.empty() ? out : out + "in " + got.dump();
}

std::vector<json> expected_packets(const CORE_HOST_VERSION& v, const std::vector<Step>& steps) {
  std::vector<json> out;
  // From 7.1.0 on, starting the stream sends a packet of its own ahead of the first event, so it
  // heads the list.
  if (core_version_at_least(&v, 7, 1, 0)) out.push_back({{"kind", "input_start"}, {"value", 1}});
  for (const auto& step : steps) out.insert(out.end(), step.expected.begin(), step.expected.end());
  return out;
}

class StandinDecodes : public InputStreamTest {};

TEST_F(StandinDecodes, EveryPacketOfEveryGeneration) {
  const CORE_HOST_VERSION versions[] = {{3, 0, 0, 0},   {4, 0, 0, 0},    {5, 0, 0, 0},   {6, 0, 0, -1},
                                        {7, 1, 400, 0}, {7, 1, 400, -1}, {7, 1, 431, 0}, {7, 1, 431, -1}};
  for (const auto& v : versions) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
                 std::to_string(v.build));
    core_instance.connection.version = v;
    std::unique_ptr<LoopbackListener> listener;
    // These hosts take input over a separate TCP connection that start() opens, so the listener
    // has to exist before it. The skip comes before the start, so there is no stream to take down.
    if (v.major <= 4) {
      if (!core_test_private_network()) continue;
      listener = std::make_unique<LoopbackListener>(CORE_INPUT_TCP_PORT);
      ASSERT_TRUE(listener->ok());
    }
    Recorder::get().reset();
    start();
    auto steps = script(v);
    for (const auto& step : steps) ASSERT_EQ(0, step.send());
    // Stopping sends what is still queued first, so the recorder is complete when it is read
    // below.
    core_input_stop(&core_instance.inputStream);
    auto want = expected_packets(v, steps);
    auto sent = Recorder::get().sent();
    ASSERT_EQ(want.size(), sent.size());

    standin::Key16 key;
    std::copy(core_instance.connection.settings.inputKey, core_instance.connection.settings.inputKey + 16, key.begin());
    standin::Bytes iv(core_instance.connection.settings.inputIv, core_instance.connection.settings.inputIv + 16);
    // One reader serves the whole list because the encrypted forms carry their IV from message to
    // message; a new reader per packet would lose its place.
    standin::InputReader reader(standin::HostVersion{v.major, v.minor, v.patch, v.build}, key, iv);
    for (size_t i = 0; i < sent.size(); ++i) {
      auto result = reader.read(sent[i].message.data(), sent[i].message.size());
      ASSERT_TRUE(result.packet.has_value()) << "packet " << i << ": " << result.error;
      EXPECT_EQ("", mismatch(json::parse(result.packet->text()), want[i])) << "packet " << i;
    }
    core_input_destroy(&core_instance.inputStream);
  }
}

// The stand-in host over the real control stream: its log names every input packet it read.
class StandinHost : public InputOverTransportTest {
 protected:
  void stop_transport() override { control_.reset(); }
  // Version and control port are written before the session is built, and the input stream starts
  // once the session is up.
  void connect(HostProcess& host, const char* version) {
    core_parse_host_version(version, &core_instance.connection.version);
    core_instance.connection.rtsp.controlPort = static_cast<uint16_t>(host.port("control"));
    control_.emplace();
    ASSERT_TRUE(control_->ok);
    ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
    ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
  }
  std::optional<ControlSession> control_;
};

struct Profile {
  const char* name;
  const char* version;
  // Whether the host's log tells the channels of the packets apart; if not, it shows 0 for each.
  bool channelsKept;
};

TEST_F(StandinHost, ReadsTheInputOfEachProfile) {
  const Profile profiles[] = {
      {"gfe-403", "7.1.403.0", false},  // plain control stream, GCM input
      {"alt-431", "7.1.431.-1", true},  // encrypted control stream, input plain inside it
  };
  char keyHex[33];
  // Each call writes two digits and a terminator, which the next call overwrites; 32 digits and
  // the last terminator fill the 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(keyHex + 2 * i, 3, "%02x", core_instance.connection.settings.inputKey[i]);
  const uint32_t keyId = be32(core_instance.connection.settings.inputIv);
  for (const auto& p : profiles) {
    SCOPED_TRACE(p.name);
    HostProcess host({"--profile", p.name, "--rikey", keyHex, "--rikeyid", std::to_string(keyId), "--no-audio"});
    ASSERT_TRUE(host.ok());
    connect(host, p.version);
    auto steps = script(core_instance.connection.version);
    for (const auto& step : steps) ASSERT_EQ(0, step.send());
    auto want = expected_packets(core_instance.connection.version, steps);
    // Waits for at least the expected number; the exact comparison further down then catches a
    // surplus.
    auto enough = [&](const json&) { return host.events("input").size() >= want.size(); };
    ASSERT_TRUE(host.wait_for(enough, 5000)) << host.events("input").size() << " of " << want.size();
    auto got = host.events("input");
    EXPECT_EQ(0u, host.events("input_bad").size());
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ("", mismatch(got[i], want[i])) << "packet " << i;
      if (p.channelsKept) {
        int channel = got[i].value("channel", -1);
        std::string kind = got[i].value("kind", "");
        // rfind with position 0 tests for a prefix, so controller and controller_arrival both
        // match: controller 2 is expected on channel 18. What is left over is the mouse and its
        // wheels, on 3.
        int expectedChannel = kind == "input_start"              ? 0
                              : kind == "keyboard"               ? 2
                              : kind.rfind("controller", 0) == 0 ? 16 + got[i].value("controller", 0)
                                                                 : 3;
        EXPECT_EQ(expectedChannel, channel) << "packet " << i << " " << kind;
      } else {
        EXPECT_EQ(0, got[i].value("channel", -1)) << "packet " << i;
      }
    }
    // Ends the session while this profile's host still runs; the member would otherwise outlive
    // the host, which is destroyed at the end of the iteration.
    control_.reset();
  }
}

}  // namespace
