/*
 * Checks the input stream from the sender calls to the messages it hands over: the bytes per host
 * version, the merging of queued events, the return codes and the encryption. A test sets the host
 * version first, because the packet forms depend on it, then calls start(); the sender thread
 * passes its messages to the one shared Recorder, and wires() gives them back decrypted, with
 * their channel and without the start packet. Tests that run several streams reset the recorder in
 * between. To make timing certain, hold_sender() blocks the sender thread at the recorder's gate
 * while a test fills the queue.
 */
#include "connection.h"
#include "control_stream.h"
#include "core_input.h"
#include "core_instance.h"
#include "input_stream.h"
#include "input_test_support.h"
#include "platform.h"
#include "queue_buffer_cipher.h"

#include <functional>
#include <memory>

namespace {

Recorder& recorder() {
  return Recorder::get();
}

// One call against one host version. The hex strings hold a big-endian length that counts what
// follows it, a four-byte magic with its low byte first, and the body. A gen3 move has length 8:
// four bytes of magic and four of motion.
struct GenerationCase {
  const char* name;
  CORE_HOST_VERSION version;
  std::function<int()> send;
  // channel, wire bytes (length, magic, body) of each packet the host receives
  std::vector<std::pair<int, std::string>> expected;
};

// The last number tells the kind of host: negative is the alternative kind, 0 is GameStream. The
// 7.1.400 pair gets GCM messages and the 7.1.431 pair plain ones, so both forms are tried on both
// kinds.
constexpr CORE_HOST_VERSION kGen3{3, 0, 0, 0};
constexpr CORE_HOST_VERSION kGen4{4, 1, 0, 0};
constexpr CORE_HOST_VERSION kGen5{5, 0, 0, 0};
constexpr CORE_HOST_VERSION kGfeGcm{7, 1, 400, 0};
constexpr CORE_HOST_VERSION kAltGcm{7, 1, 400, -1};
constexpr CORE_HOST_VERSION kGfePlain{7, 1, 431, 0};
constexpr CORE_HOST_VERSION kAltPlain{7, 1, 431, -1};

// Runs the same few calls against several versions, so that the rows differ just where the hosts
// do. The expected bytes are those after decryption, which lets an encrypted and a plain host
// share one expectation.
std::vector<GenerationCase> generation_cases() {
  auto move = [] { return core_send_mouse_move(5, -3); };
  auto position = [] { return core_send_mouse_position(100, 200, 1920, 1080); };
  auto press = [] { return core_send_mouse_button(7, 1); };
  auto release = [] { return core_send_mouse_button(8, 3); };
  auto key = [] { return core_send_keyboard_event_ex(0x41, 3, 0x02, 0x05); };
  // The action 0x84 has its top bit set; widened to four bytes as a signed value it must become 84
  // FF FF FF on the wire.
  auto key_up_high = [] { return core_send_keyboard_event(0x41, 0x84, 0); };
  auto scroll = [] { return core_send_scroll(1); };
  // The buttons 0x00021001 fall into two halves: 0x1001 goes out as 01 10 in the main field, and
  // 0x0002 as 02 00 near the end, for alternative hosts only. The stick values cover a plain
  // number, -1 and the largest positive one.
  auto pad = [] { return core_send_multi_controller_state(1, 1, 0x00021001, 0x10, 0x20, 0x0102, -1, 0, 0x7FFF); };
  auto arrival = [] { return core_send_controller_arrival(2, 0x5, 1, 0x000FFFFF, 0x0100); };
  const std::string move_body = "0005FFFD";
  // Position and size are big-endian, and the size is sent less one: 1920 by 1080 becomes 077F
  // (1919) and 0437 (1079).
  const std::string position_wire =
      "0000000E"
      "05000000"
      "0064"
      "00C8"
      "0000"
      "077F"
      "0437";
  // The flags byte after the magic is 00 although the call passes 0x05, because GameStream hosts
  // are not given the flags. The key code 0x41 is little-endian, 41 00, unlike the mouse
  // coordinates.
  const std::string key_gfe =
      "0000000A"
      "03000000"
      "00"
      "4100"
      "02"
      "0000";
  // The state that follows an arrival: controller 2, mask 5, and zero for the buttons, triggers
  // and sticks. The fields after the magic are little-endian.
  const std::string neutral_pad_alt =
      "0000001E"
      "0C000000"
      "1A00"
      "0200"
      "0500"
      "1400"
      "0000"
      "00"
      "00"
      "0000"
      "0000"
      "0000"
      "0000"
      "9C00"
      "0000"
      "5500";
  // A magic has a meaning only together with the version: 07 is a button press for gen4 but a move
  // for gen5. Controller n goes out on channel 16 + n. GameStream hosts know four controllers, so
  // number 5 becomes 1 and mask 0x12 becomes 0x02. For them the guide button 0x00200000 also sets
  // 0x0400, which turns 0x1001 into 0x1401, on the wire 01 14.
  return {
      {"gen3 move",
       kGen3,
       move,
       {{3,
         "00000008"
         "06000000" +
             move_body}}},
      {"gen4 move",
       kGen4,
       move,
       {{3,
         "00000008"
         "06000000" +
             move_body}}},
      {"gen5 move",
       kGen5,
       move,
       {{3,
         "00000008"
         "07000000" +
             move_body}}},
      {"gcm move",
       kGfeGcm,
       move,
       {{3,
         "00000008"
         "07000000" +
             move_body}}},
      {"plain move",
       kAltPlain,
       move,
       {{3,
         "00000008"
         "07000000" +
             move_body}}},
      {"gen4 position", kGen4, position, {{3, position_wire}}},
      {"plain position", kGfePlain, position, {{3, position_wire}}},
      {"gen4 press",
       kGen4,
       press,
       {{3,
         "00000005"
         "07000000"
         "01"}}},
      {"gen5 press",
       kGen5,
       press,
       {{3,
         "00000005"
         "08000000"
         "01"}}},
      {"gen4 release",
       kGen4,
       release,
       {{3,
         "00000005"
         "08000000"
         "03"}}},
      {"gcm release",
       kGfeGcm,
       release,
       {{3,
         "00000005"
         "09000000"
         "03"}}},
      {"gen4 key: flags dropped on GameStream", kGen4, key, {{2, key_gfe}}},
      {"gcm key: flags dropped on GameStream", kGfeGcm, key, {{2, key_gfe}}},
      {"alt key keeps its flags",
       kAltGcm,
       key,
       {{2,
         "0000000A"
         "03000000"
         "05"
         "4100"
         "02"
         "0000"}}},
      {"key action sign-extended",
       kAltPlain,
       key_up_high,
       {{2,
         "0000000A"
         "84FFFFFF"
         "00"
         "4100"
         "00"
         "0000"}}},
      {"gen4 scroll",
       kGen4,
       scroll,
       {{3,
         "0000000A"
         "09000000"
         "0078"
         "0078"
         "0000"}}},
      {"gen5 scroll",
       kGen5,
       scroll,
       {{3,
         "0000000A"
         "0A000000"
         "0078"
         "0078"
         "0000"}}},
      {"plain scroll",
       kGfePlain,
       scroll,
       {{3,
         "0000000A"
         "0A000000"
         "0078"
         "0078"
         "0000"}}},
      {"alt hscroll",
       kAltPlain,
       [] { return core_send_hscroll(-1); },
       {{3,
         "00000006"
         "01000055"
         "FF88"}}},
      {"gen3 pad",
       kGen3,
       pad,
       {{17,
         "00000018"
         "0A000000"
         "0014"
         "0110"
         "10"
         "20"
         "0201"
         "FFFF"
         "0000"
         "FF7F"
         "9C000000"
         "5500"}}},
      {"gen4 pad",
       kGen4,
       pad,
       {{17,
         "0000001E"
         "0D000000"
         "1A00"
         "0100"
         "0100"
         "1400"
         "0110"
         "10"
         "20"
         "0201"
         "FFFF"
         "0000"
         "FF7F"
         "9C00"
         "0000"
         "5500"}}},
      {"gcm pad: GameStream gets no high buttons",
       kGfeGcm,
       pad,
       {{17,
         "0000001E"
         "0C000000"
         "1A00"
         "0100"
         "0100"
         "1400"
         "0110"
         "10"
         "20"
         "0201"
         "FFFF"
         "0000"
         "FF7F"
         "9C00"
         "0000"
         "5500"}}},
      {"plain pad: the guide button also sets 0x400 on GameStream",
       kGfePlain,
       [] { return core_send_multi_controller_state(0, 0x31, 0x00201001, 0, 0, 0, 0, 0, 0); },
       {{16,
         "0000001E"
         "0C000000"
         "1A00"
         "0000"
         "0100"
         "1400"
         "0114"
         "00"
         "00"
         "0000"
         "0000"
         "0000"
         "0000"
         "9C00"
         "0000"
         "5500"}}},
      {"alt pad keeps the high buttons",
       kAltPlain,
       pad,
       {{17,
         "0000001E"
         "0C000000"
         "1A00"
         "0100"
         "0100"
         "1400"
         "0110"
         "10"
         "20"
         "0201"
         "FFFF"
         "0000"
         "FF7F"
         "9C00"
         "0200"
         "5500"}}},
      {"alt pad: negative buttons keep their low 16 bits",
       kAltPlain,
       [] { return core_send_controller_state(3, 8, static_cast<int32_t>(0x80041234), 0, 0, 0, 0, 0, 0); },
       {{19,
         "0000001E"
         "0C000000"
         "1A00"
         "0300"
         "0800"
         "1400"
         "3412"
         "00"
         "00"
         "0000"
         "0000"
         "0000"
         "0000"
         "9C00"
         "0000"
         "5500"}}},
      {"GameStream controller 5 is controller 1",
       kGfePlain,
       [] { return core_send_controller_state(5, 0x12, 0, 0, 0, 0, 0, 0, 0); },
       {{17,
         "0000001E"
         "0C000000"
         "1A00"
         "0100"
         "0200"
         "1400"
         "0000"
         "00"
         "00"
         "0000"
         "0000"
         "0000"
         "0000"
         "9C00"
         "0000"
         "5500"}}},
      {"alt arrival, then a neutral state",
       kAltPlain,
       arrival,
       {{18,
         "0000000C"
         "04000055"
         "02"
         "01"
         "0801"
         "FFFF0F00"},
        {18, neutral_pad_alt}}},
      {"GameStream arrival is only a neutral state",
       kGfePlain,
       arrival,
       {{18,
         "0000001E"
         "0C000000"
         "1A00"
         "0200"
         "0500"
         "1400"
         "0000"
         "00"
         "00"
         "0000"
         "0000"
         "0000"
         "0000"
         "9C00"
         "0000"
         "5500"}}},
      {"alt arrival number cut to 4 bits",
       kAltPlain,
       [] { return core_send_controller_arrival(0x13, 0x8, 2, 1, 0x2); },
       {{19,
         "0000000C"
         "04000055"
         "03"
         "02"
         "0200"
         "01000000"},
        {19,
         "0000001E"
         "0C000000"
         "1A00"
         "0300"
         "0800"
         "1400"
         "0000"
         "00"
         "00"
         "0000"
         "0000"
         "0000"
         "0000"
         "9C00"
         "0000"
         "5500"}}},
  };
}

class InputGenerations : public InputStreamTest {};

TEST_F(InputGenerations, WireBytesPerHostGeneration) {
  for (const auto& c : generation_cases()) {
    SCOPED_TRACE(c.name);
    core_instance.connection.version = c.version;
    // Declared inside the loop so that the port is free again for the next old version, yet still
    // held while this one's stream is stopped and destroyed.
    std::unique_ptr<LoopbackListener> listener;
    if (c.version.major <= 4) {
      // The old hosts' input goes over its own TCP connection, which start opens.
      if (!core_test_private_network()) continue;
      listener = std::make_unique<LoopbackListener>(CORE_INPUT_TCP_PORT);
      ASSERT_TRUE(listener->ok());
    }
    recorder().reset();
    start();
    ASSERT_EQ(0, c.send());
    // The table leaves out the start packet that the 7.1 hosts also get, and so does wires(), so
    // the counts agree.
    auto got = wires(c.expected.size());
    ASSERT_EQ(c.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].first, got[i].first) << "packet " << i;
      // Both sides pass through to_hex, so spelling cannot make a difference and a failure prints
      // readable bytes.
      EXPECT_EQ(to_hex(hex(c.expected[i].second)), to_hex(got[i].second)) << "packet " << i;
    }
    // Looks at the raw messages rather than wires(), so the start packet's flags are checked too.
    for (const auto& m : recorder().sent()) EXPECT_EQ(1u, m.flags);
    core_input_stop(&core_instance.inputStream);
    core_input_destroy(&core_instance.inputStream);
  }
}

TEST_F(InputGenerations, StartPacketOnlyFromHost710) {
  // The versions lie on both sides of 7.1.0 and show that the parts are compared in order: 7.0.999
  // is older despite its large patch number, and 8.0.0 is newer despite its minor 0. The build
  // number plays no part.
  struct Case {
    CORE_HOST_VERSION version;
    bool startPacket;
  } cases[] = {{{7, 0, 999, 0}, false},
               {{7, 1, 0, 0}, true},
               {{7, 1, 0, -1}, true},
               {{8, 0, 0, 0}, true},
               {{5, 9, 9, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.major * 1000 + c.version.minor * 100 + c.version.patch);
    core_instance.connection.version = c.version;
    recorder().reset();
    start();
    ASSERT_EQ(0, core_send_mouse_button(7, 1));
    ASSERT_TRUE(recorder().wait_count(c.startPacket ? 2 : 1));
    // Waiting for the expected count would not notice one packet too many. Stopping lets the
    // sender finish, so the size check below sees a surplus as well.
    core_input_stop(&core_instance.inputStream);
    auto sent = recorder().sent();
    // A new decoder begins with the session's key and IV, which is right for the first message of
    // a stream and for no later one in a chained form.
    InputDecoder decoder(c.version, core_instance.connection.settings.inputKey,
                         core_instance.connection.settings.inputIv);
    std::string error;
    Bytes first = decoder.decode(sent[0].message, &error);
    EXPECT_EQ("", error);
    // Checks both directions: the first packet is the start packet on hosts that get one, and must
    // be something else, here the button press, on the others.
    EXPECT_EQ(c.startPacket, to_hex(first) == "000000060D0000000100");
    EXPECT_EQ(c.startPacket ? 2u : 1u, sent.size());
    core_input_destroy(&core_instance.inputStream);
  }
}

TEST_F(InputGenerations, GameStreamModifiersFollowTheModifierKeys) {
  // A GameStream host gets the modifiers corrected by the key itself. 0xA0, 0xA2 and 0xA4 set
  // their bit; 0xA1, 0xA3 and 0xA5 clear the same bits, and 0x5B and 0x5C clear 0x08. So 0xA3 with
  // 0x03 given sends 0x01, and 0x5B with 0x0F sends 0x07. An ordinary key such as 0x41 leaves them
  // as given.
  struct Case {
    int16_t key;
    uint8_t given;
    uint8_t sent;
  } cases[] = {
      {0xA0, 0x00, 0x01},
      {0xA1, 0x01, 0x00},
      {0xA2, 0x00, 0x02},
      {0xA3, 0x03, 0x01},
      {0xA4, 0x00, 0x04},
      {0xA5, 0x0F, 0x0B},
      {0x5B, 0x0F, 0x07},
      {0x5C, 0x08, 0x00},
      {0x41, 0x0F, 0x0F},
      // Only the key code's low byte counts.
      {0x01A0, 0x00, 0x01},
  };
  version(7, 1, 431, 0);
  start();
  // Each call passes flags 0x7, so the zero expected below shows that they were dropped and not
  // merely absent. Key events are not merged, so each call gives one packet.
  for (const auto& c : cases) ASSERT_EQ(0, core_send_keyboard_event_ex(c.key, 3, c.given, 0x7));
  auto got = wires(std::size(cases));
  ASSERT_EQ(std::size(cases), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Length and magic take bytes 0 to 7; the flags are byte 8, the key code bytes 9 and 10, the
    // modifiers byte 11.
    EXPECT_EQ(0, got[i].second[8]) << "flags";
    EXPECT_EQ(cases[i].sent, got[i].second[11]) << "modifiers";
  }
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);

  // A host of the alternative kind gets flags and modifiers as given.
  recorder().reset();
  version(7, 1, 431, -1);
  start();
  ASSERT_EQ(0, core_send_keyboard_event_ex(0xA0, 3, 0x00, 0x7));
  auto alt = wires(1);
  ASSERT_EQ(1u, alt.size());
  EXPECT_EQ(7, alt[0].second[8]);
  EXPECT_EQ(0, alt[0].second[11]);
}

// Holds "InputSend" inside the send of a marker key event, once what start queued is out.
void hold_sender() {
  // From 7.1.0 on, start queues a packet that may not have gone out yet. It is waited for here,
  // since otherwise the sender could be caught at the gate with the start packet while the marker
  // still sat in the queue.
  size_t before = recorder().sent().size();
  if (core_version_at_least(&core_instance.connection.version, 7, 1, 0) && before == 0) {
    ASSERT_TRUE(recorder().wait_count(1));
    before = 1;
  }
  // The gate has to close before the marker is queued, or the sender could run straight through
  // it.
  recorder().close_gate();
  ASSERT_EQ(0, core_send_keyboard_event(0x4B, 3, 0));
  // Once the sender has entered this send, the marker is off the queue. The queue is then empty,
  // and what a test adds stays there until open_gate().
  ASSERT_TRUE(recorder().wait_entered(static_cast<int>(before) + 1));
}

// Joins the bytes as an int and then narrows to 16 bits, which brings back the sign: FF 88 reads
// as -120. Mouse and wheel values use this order, controller fields the other one below.
int16_t be16_at(const Bytes& wire, size_t at) {
  return static_cast<int16_t>((wire[at] << 8) | wire[at + 1]);
}
int16_t le16_at(const Bytes& wire, size_t at) {
  return static_cast<int16_t>(wire[at] | (wire[at + 1] << 8));
}
// Recognises the marker by length 10, action 3 and the low byte of its key code, 0x4B. A test that
// uses the marker must not send that key for another purpose.
bool is_key(const Bytes& wire) {
  return be32(wire.data()) == 10 && wire[4] == 3 && wire[9] == 0x4B;
}

class InputMerging : public InputStreamTest {};

TEST_F(InputMerging, MovesQueuedWhileTheSenderIsBusyGoOutAsOne) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // A hundred moves of 5 add up to 500, which is 01F4 in the one packet expected below. The zero
  // move after them succeeds but adds nothing.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, core_send_mouse_move(5, 0));
  EXPECT_EQ(0, core_send_mouse_move(0, 0));
  recorder().open_gate();
  auto got = wires(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_TRUE(is_key(got[0].second));
  EXPECT_EQ(
      "00000008"
      "07000000"
      "01F4"
      "0000",
      to_hex(got[1].second));
  core_input_stop(&core_instance.inputStream);
  // Counted after the stop, when nothing can follow: the start packet, the marker and the merged
  // move.
  EXPECT_EQ(3u, recorder().sent().size());
}

TEST_F(InputMerging, AccumulatedMotionBeyondSixteenBitsIsSplit) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // The motion adds up to 40000 and -40001, beyond what 16 bits hold. The first packet carries the
  // limits, 32767 and -32768, and the second the rest, 7233 and -7233, so no motion is lost.
  ASSERT_EQ(0, core_send_mouse_move(20000, -20000));
  ASSERT_EQ(0, core_send_mouse_move(20000, -20000));
  ASSERT_EQ(0, core_send_mouse_move(0, -1));
  recorder().open_gate();
  auto got = wires(3);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(32767, be16_at(got[1].second, 8));
  EXPECT_EQ(-32768, be16_at(got[1].second, 10));
  EXPECT_EQ(7233, be16_at(got[2].second, 8));
  EXPECT_EQ(-7233, be16_at(got[2].second, 10));
  // These are the raw messages, in which the start packet is 0 and the marker 1, so the two moves
  // are 2 and 3.
  auto sent = recorder().sent();
  // The cut part goes out with more to come, so that the rest can join it.
  EXPECT_TRUE(sent[2].moreToCome);
  EXPECT_FALSE(sent[3].moreToCome);
}

TEST_F(InputMerging, PositionsKeepOnlyTheLatest) {
  version(7, 1, 431, 0);
  start();
  hold_sender();
  ASSERT_EQ(0, core_send_mouse_position(1, 1, 100, 100));
  ASSERT_EQ(0, core_send_mouse_position(2, 2, 100, 100));
  // The newest position replaces the waiting ones together with its reference size: 640 by 480
  // goes out as 027F and 01DF, each one less.
  ASSERT_EQ(0, core_send_mouse_position(3, 4, 640, 480));
  recorder().open_gate();
  auto got = wires(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(
      "0000000E"
      "05000000"
      "0003"
      "0004"
      "0000"
      "027F"
      "01DF",
      to_hex(got[1].second));
  core_input_stop(&core_instance.inputStream);
  EXPECT_EQ(3u, recorder().sent().size());
}

// Controller states as (controller, buttons, left stick x) of each packet after the marker.
std::vector<std::string> pads(const std::vector<std::pair<uint8_t, Bytes>>& got) {
  std::vector<std::string> out;
  for (size_t i = 1; i < got.size(); ++i) {
    const Bytes& w = got[i].second;
    // The low half of the buttons is at byte 16 and the high half at byte 30. Each goes through
    // uint16_t first, because a negative int16_t would fill the upper bits when widened.
    uint32_t buttons = uint16_t(le16_at(w, 16)) | (uint32_t(uint16_t(le16_at(w, 30))) << 16);
    out.push_back(std::to_string(le16_at(w, 10)) + ":" + std::to_string(buttons) + ":" +
                  std::to_string(le16_at(w, 20)));
  }
  return out;
}

TEST_F(InputMerging, ControllerSticksMergeButButtonsAndMasksDoNot) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // A waiting state may be replaced by a later one for the same controller as long as buttons and
  // mask are equal; stick movement may be skipped, but a press, a release or a controller that
  // leaves may not.
  auto state = [](int n, int mask, int32_t buttons, int16_t lx) {
    return core_send_controller_state(n, mask, buttons, 0, 0, lx, 0, 0, 0);
  };
  // Same buttons: only the second goes out.
  ASSERT_EQ(0, state(0, 1, 0x1000, 1));
  ASSERT_EQ(0, state(0, 1, 0x1000, 2));
  // A press between two states: both reach the host.
  ASSERT_EQ(0, state(1, 3, 0x1, 10));
  ASSERT_EQ(0, state(1, 3, 0x3, 20));
  ASSERT_EQ(0, state(1, 3, 0x3, 30));
  // On this kind the high buttons count too.
  ASSERT_EQ(0, state(2, 7, 0x10000, 1));
  ASSERT_EQ(0, state(2, 7, 0x20000, 2));
  // A controller leaving the mask is not folded into an earlier state.
  ASSERT_EQ(0, state(3, 0xF, 0, 1));
  ASSERT_EQ(0, state(3, 0x7, 0, 2));
  recorder().open_gate();
  // Nine states were queued and two of them were replaced, which leaves seven packets and the
  // marker. The buttons are printed in decimal: 0x1000 is 4096, 0x10000 is 65536.
  auto got = wires(8);
  EXPECT_EQ((std::vector<std::string>{"0:4096:2", "1:1:10", "1:3:30", "2:65536:1", "2:131072:2", "3:0:1", "3:0:2"}),
            pads(got));
  EXPECT_EQ(0x7, le16_at(got.back().second, 12));

  // A sent state is never changed afterwards: the next one is a packet of its own.
  ASSERT_EQ(0, state(0, 1, 0x1000, 5));
  got = wires(9);
  EXPECT_EQ("0:4096:5", pads(got).back());
}

TEST_F(InputMerging, GameStreamHighButtonsDoNotSplitStates) {
  version(7, 1, 431, 0);
  start();
  hold_sender();
  // To a GameStream host controller 4 is controller 0, and buttons above the low 16 bits are not
  // sent. Both calls therefore describe the same controller with no buttons, and only the later
  // one goes out.
  ASSERT_EQ(0, core_send_controller_state(4, 1, 0x10000, 0, 0, 1, 0, 0, 0));
  ASSERT_EQ(0, core_send_controller_state(0, 1, 0x20000, 0, 0, 2, 0, 0, 0));
  recorder().open_gate();
  auto got = wires(2);
  EXPECT_EQ((std::vector<std::string>{"0:0:2"}), pads(got));
}

TEST_F(InputMerging, AnArrivalIsFollowedByItsOwnNeutralState) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // This state and the neutral one after the arrival agree in controller, mask and buttons, so by
  // the usual rule they could merge. They must not: the 9 has to go out before the arrival and the
  // zero after it.
  ASSERT_EQ(0, core_send_controller_state(2, 1, 0, 0, 0, 9, 0, 0, 0));
  ASSERT_EQ(0, core_send_controller_arrival(2, 1, 1, 0xFFFF, 0));
  recorder().open_gate();
  auto got = wires(4);
  ASSERT_EQ(4u, got.size());
  EXPECT_EQ(9, le16_at(got[1].second, 20));
  // Puts together the lowest and highest byte of the magic, 04 and 55, which is enough to tell an
  // arrival from a controller state.
  EXPECT_EQ(0x55000004u, uint32_t(got[2].second[4]) | uint32_t(got[2].second[7]) << 24);
  EXPECT_EQ(0, le16_at(got[3].second, 20));
}

// The marker key after each call shows in the expected text which call a wheel packet came from,
// and that some calls sent none.
struct WheelCase {
  const char* name;
  CORE_HOST_VERSION version;
  std::vector<int16_t> amounts;
  std::string expected;  // scroll amounts sent, "K" for the marker sent after each call
};

TEST_F(InputMerging, WholeNotchWheelOnNewerGameStreamHosts) {
  // GameStream hosts from 7.1.409 get whole notches of 120, and the rest is kept for the next
  // call. 300 sends two notches and keeps 60; -10 turns the other way, so the 60 is dropped and
  // -10 kept; -110 then completes -120.
  const WheelCase cases[] = {
      {"three thirds make a notch", {7, 1, 409, 0}, {40, 40, 40}, "K K 120 K"},
      {"a turn back cancels", {7, 1, 409, 0}, {40, -40}, "K K"},
      {"the rest waits, a turn back drops it", {7, 1, 409, 0}, {300, -10, -110}, "120 120 K K -120 K"},
      {"later hosts", {8, 0, 0, 0}, {40, 40, 40}, "K K 120 K"},
      {"older hosts get each amount", {7, 1, 408, 0}, {40, 40, 40}, "40 K 40 K 40 K"},
      {"alternative hosts get each amount", {7, 1, 431, -1}, {40, -40}, "40 K -40 K"},
      {"nothing for nothing", {7, 1, 431, -1}, {0}, "K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_instance.connection.version = c.version;
    recorder().reset();
    start();
    for (int16_t amount : c.amounts) {
      ASSERT_EQ(0, core_send_high_res_scroll(amount));
      ASSERT_EQ(0, core_send_keyboard_event(0x4B, 3, 0));
    }
    core_input_stop(&core_instance.inputStream);
    std::string seen;
    // The stream has already stopped, so there is nothing to wait for and 0 is passed as the
    // count.
    for (const auto& w : wires(0)) {
      if (!seen.empty()) seen += " ";
      seen += is_key(w.second) ? "K" : std::to_string(be16_at(w.second, 8));
    }
    EXPECT_EQ(c.expected, seen);
    core_input_destroy(&core_instance.inputStream);
  }
  // Whole notches through the notch sender.
  version(7, 1, 409, 0);
  recorder().reset();
  start();
  // Two notches down are -240, which this host gets as two packets of -120 instead of one.
  ASSERT_EQ(0, core_send_scroll(-2));
  auto got = wires(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(-120, be16_at(got[0].second, 8));
  EXPECT_EQ(-120, be16_at(got[1].second, 8));
}

class InputResults : public InputStreamTest {};

// One valid call of each sender. On an alternative host with a running stream each of them returns
// 0, so another result must come from the state of the stream. A GameStream host would refuse the
// two horizontal wheel calls.
std::vector<std::pair<const char*, std::function<int()>>> every_sender() {
  return {
      {"move", [] { return core_send_mouse_move(1, 1); }},
      {"position", [] { return core_send_mouse_position(1, 1, 10, 10); }},
      {"button", [] { return core_send_mouse_button(7, 1); }},
      {"key ex", [] { return core_send_keyboard_event_ex(0x41, 3, 0, 0); }},
      {"key", [] { return core_send_keyboard_event(0x41, 3, 0); }},
      {"state", [] { return core_send_controller_state(0, 1, 0, 0, 0, 0, 0, 0, 0); }},
      {"multi state", [] { return core_send_multi_controller_state(0, 1, 0, 0, 0, 0, 0, 0, 0); }},
      {"fine wheel", [] { return core_send_high_res_scroll(120); }},
      {"wheel", [] { return core_send_scroll(1); }},
      {"fine hwheel", [] { return core_send_high_res_hscroll(120); }},
      {"hwheel", [] { return core_send_hscroll(1); }},
      {"arrival", [] { return core_send_controller_arrival(0, 1, 1, 0, 0); }},
  };
}

TEST_F(InputResults, EverySenderRefusesBeforeStartAndAfterStop) {
  version(7, 1, 431, -1);
  for (const auto& [name, send] : every_sender()) EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, send()) << name;
  // Initialising is not enough: the senders go on refusing until core_input_start has run.
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  for (const auto& [name, send] : every_sender()) EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, send()) << name;
  ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
  for (const auto& [name, send] : every_sender()) EXPECT_EQ(0, send()) << name;
  core_input_stop(&core_instance.inputStream);
  for (const auto& [name, send] : every_sender()) EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, send()) << name;
  // Even a zero move, which otherwise returns at once.
  EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, core_send_mouse_move(0, 0));
}

TEST_F(InputResults, HorizontalWheelIsForAlternativeHostsOnly) {
  version(7, 1, 431, 0);
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  // Before the start this host gets the same answer as any other; that it has no horizontal wheel
  // is reported only once the stream runs.
  EXPECT_EQ(CORE_ERR_INPUT_NOT_STARTED, core_send_hscroll(1));
  ASSERT_EQ(0, core_input_start(&core_instance.inputStream));
  EXPECT_EQ(CORE_ERR_UNSUPPORTED, core_send_hscroll(1));
  // The kind of host is checked before the amount, so even zero is refused here, while an
  // alternative host accepts it below and gets no packet.
  EXPECT_EQ(CORE_ERR_UNSUPPORTED, core_send_high_res_hscroll(0));
  EXPECT_EQ(CORE_ERR_UNSUPPORTED, core_send_high_res_hscroll(-30));
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);

  recorder().reset();
  version(7, 1, 431, -1);
  start();
  EXPECT_EQ(0, core_send_high_res_hscroll(0));
  EXPECT_EQ(0, core_send_high_res_hscroll(-30));
  core_input_stop(&core_instance.inputStream);
  auto got = wires(0);
  ASSERT_EQ(1u, got.size());
  // The -30 arrives as it is, not gathered into whole notches, and the one packet shows that the
  // zero sent nothing.
  EXPECT_EQ(-30, be16_at(got[0].second, 8));
}

TEST_F(InputResults, StopAndDestroyTolerateEveryState) {
  version(7, 1, 431, 0);
  // Never initialised.
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
  // Initialised, never started.
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
  ASSERT_EQ(0, core_input_init(&core_instance.inputStream));
  // Here destroy comes without a stop before it, and then a second time on a stream already
  // destroyed.
  core_input_destroy(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
  // Started, stopped twice.
  start();
  ASSERT_EQ(0, core_send_mouse_button(7, 1));
  core_input_stop(&core_instance.inputStream);
  core_input_stop(&core_instance.inputStream);
  core_input_destroy(&core_instance.inputStream);
  // And a stream after that works as the first.
  recorder().reset();
  start();
  ASSERT_EQ(0, core_send_mouse_button(8, 1));
  auto got = wires(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(
      "00000005"
      "09000000"
      "01",
      to_hex(got[0].second));
}

TEST_F(InputResults, StopSendsWhatIsQueuedFirst) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // Twenty equal presses stay twenty packets, since button events are not merged.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, core_send_mouse_button(7, 1));
  CORE_THREAD opener;
  // The gate has to be opened from another thread, because this one is inside core_input_stop
  // while the sender still hangs in the marker's send. The delay lets the stop begin with a full
  // backlog.
  core_thread_create(
      "Opener",
      [](void*) {
        core_sleep_ms(50);
        recorder().open_gate();
      },
      nullptr, &opener);
  core_input_stop(&core_instance.inputStream);
  core_thread_join(&opener);
  // The start packet, the marker and the twenty presses.
  EXPECT_EQ(22u, recorder().sent().size());
}

// The input queue holds 150 packets.
constexpr int kQueueCapacity = 150;

TEST_F(InputResults, AFullQueueRefusesWithTwo) {
  version(7, 1, 431, -1);
  start();
  hold_sender();
  // The marker was already taken off the queue by the blocked sender, so all 150 places are free
  // for these.
  for (int i = 0; i < kQueueCapacity; ++i) ASSERT_EQ(0, core_send_mouse_button(7, 1)) << i;
  // Takes out what was logged so far, so that the message looked for below comes from the
  // refusals.
  CoreLog::take();
  EXPECT_EQ(CORE_QUEUE_FULL, core_send_mouse_button(7, 2));
  EXPECT_EQ(CORE_QUEUE_FULL, core_send_controller_state(0, 1, 0, 0, 0, 0, 0, 0, 0));
  // A refused move leaves no mark behind: once there is room, the next one is queued.
  EXPECT_EQ(CORE_QUEUE_FULL, core_send_mouse_move(1, 0));
  EXPECT_TRUE(CoreLog::contains("Input queue reached maximum size limit\n"));
  recorder().open_gate();
  ASSERT_TRUE(recorder().wait_count(2 + kQueueCapacity));
  ASSERT_EQ(0, core_send_mouse_move(1, 0));
  // The same number as above but other packets: the raw count covered the start packet, the marker
  // and 150 presses, while wires() leaves out the start packet and has the new move as its last.
  auto got = wires(2 + kQueueCapacity);
  ASSERT_EQ(2u + kQueueCapacity, got.size());
  // The refused move's motion is carried by the next one.
  EXPECT_EQ(2, be16_at(got.back().second, 8));
}

TEST_F(InputResults, AFailedSendEndsTheThreadAndReportsOnce) {
  version(7, 1, 431, -1);
  // Set before the start, because the start packet is already the first send and has to fail.
  recorder().fail_with(-1);
  start();
  ASSERT_TRUE(test_support::wait_until([] { return input_terminations.load() != 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(1, input_terminations.load());
  EXPECT_EQ(-1, input_termination_code.load());
  EXPECT_TRUE(CoreLog::contains("Input: sending on the control stream failed: -1\n"));
  // Nobody takes packets any more: they queue until the queue is full.
  int rc = 0, queued = 0;
  while ((rc = core_send_mouse_button(7, 1)) == 0 && queued < 1000) ++queued;
  EXPECT_EQ(CORE_QUEUE_FULL, rc);
  EXPECT_EQ(kQueueCapacity, queued);
  EXPECT_EQ(1, input_terminations.load());
}

class InputEncryption : public InputStreamTest {};

// Decrypts a GCM message under a given IV, on OpenSSL alone.
bool gcm_opens(const Bytes& message, const uint8_t key[16], const uint8_t iv[16]) {
  // A message is the length, a 16-byte tag from byte 4 and the ciphertext from byte 20. The length
  // counts tag and ciphertext, hence the length - 16 passed to the decryption.
  uint32_t length = be32(message.data());
  Bytes plain(length);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int out = 0;
  // The order matters to OpenSSL: the IV length, 12 by default for GCM, must be set before the IV
  // is given, and the tag before the final call. That call succeeds only if key, IV and data fit
  // the tag.
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(c, plain.data(), &out, message.data() + 20, static_cast<int>(length - 16)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(message.data() + 4)) == 1 &&
            EVP_DecryptFinal_ex(c, plain.data() + out, &out) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

TEST_F(InputEncryption, GcmRunningIvMovesOnlyAfterLongMessages) {
  version(7, 1, 400, -1);
  start();
  ASSERT_TRUE(recorder().wait_count(1));
  ASSERT_EQ(0, core_send_keyboard_event(0x41, 3, 0));            // length 30
  ASSERT_EQ(0, core_send_keyboard_event(0x41, 4, 0));            // length 30
  ASSERT_EQ(0, core_send_controller_arrival(1, 1, 1, 0xFF, 0));  // length 32, then a state of 50
  ASSERT_EQ(0, core_send_mouse_button(7, 1));                    // length 25
  ASSERT_EQ(0, core_send_mouse_position(5, 5, 10, 10));          // length 34
  ASSERT_EQ(0, core_send_keyboard_event(0x41, 3, 0));
  auto got = wires(7);  // the decoder checks every tag under the IV it expects
  ASSERT_EQ(7u, got.size());
  auto sent = recorder().sent();
  std::vector<uint32_t> lengths;
  for (const auto& m : sent) lengths.push_back(be32(m.message.data()));
  // Each length is the wire size plus 16 for the tag: a key event of 14 bytes gives 30, an arrival
  // of 16 gives 32. The first entry, 26, is the start packet, which wires() did not count.
  EXPECT_EQ((std::vector<uint32_t>{26, 30, 30, 32, 50, 25, 34, 30}), lengths);
  const uint8_t* key = core_instance.connection.settings.inputKey;
  const uint8_t* first = core_instance.connection.settings.inputIv;
  // Short messages leave the IV where it was: all of them open under the first IV.
  EXPECT_TRUE(gcm_opens(sent[0].message, key, first));
  EXPECT_TRUE(gcm_opens(sent[1].message, key, first));
  EXPECT_TRUE(gcm_opens(sent[2].message, key, first));
  EXPECT_TRUE(gcm_opens(sent[3].message, key, first));
  // After the 32-byte arrival the IV is the last 16 bytes of its ciphertext.
  EXPECT_FALSE(gcm_opens(sent[4].message, key, first));
  const Bytes& arrival = sent[3].message;
  EXPECT_TRUE(gcm_opens(sent[4].message, key, arrival.data() + arrival.size() - 16));
  const Bytes& state = sent[4].message;
  // The state was long enough to move the IV again. The button message of 25 after it was not, so
  // the position still opens under the same IV as the button.
  EXPECT_TRUE(gcm_opens(sent[5].message, key, state.data() + state.size() - 16));
  EXPECT_TRUE(gcm_opens(sent[6].message, key, state.data() + state.size() - 16));
  const Bytes& position = sent[6].message;
  EXPECT_TRUE(gcm_opens(sent[7].message, key, position.data() + position.size() - 16));
  // A weak form is named once per stream.
  int warnings = 0;
  for (const auto& line : CoreLog::take()) warnings += line.find("only weakly protected") != std::string::npos;
  EXPECT_EQ(1, warnings);
}

TEST_F(InputEncryption, CbcChainRunsAcrossPacketsAndPadsOnlyPartialBlocks) {
  version(6, 0, 0, -1);
  start();
  ASSERT_EQ(0, core_send_keyboard_event(0x41, 3, 0));            // 14 wire bytes
  ASSERT_EQ(0, core_send_controller_arrival(1, 1, 1, 0xFF, 0));  // 16, then 34
  ASSERT_EQ(0, core_send_mouse_position(5, 5, 10, 10));          // 18
  ASSERT_EQ(0, core_send_keyboard_event(0x41, 3, 0));
  auto got = wires(5);  // the decoder runs one chain and checks every pad byte
  ASSERT_EQ(5u, got.size());
  auto sent = recorder().sent();
  std::vector<uint32_t> lengths;
  for (const auto& m : sent) lengths.push_back(be32(m.message.data()));
  // Sizes are rounded up to whole blocks of 16: 14 becomes 16, 34 becomes 48 and 18 becomes 32.
  // The arrival has exactly 16 and stays so, with no extra block of padding. This host gets no
  // start packet.
  EXPECT_EQ((std::vector<uint32_t>{16, 16, 48, 32, 16}), lengths);
  // The same key event twice does not encrypt alike: the chain goes on.
  EXPECT_NE(Bytes(sent[0].message.begin() + 4, sent[0].message.end()),
            Bytes(sent[4].message.begin() + 4, sent[4].message.end()));
  // The second message needs the last cipher block of the first as its IV. A decoder that starts
  // at the session's IV must fail on it.
  InputDecoder fresh(core_instance.connection.version, core_instance.connection.settings.inputKey,
                     core_instance.connection.settings.inputIv);
  std::string error;
  fresh.decode(sent[1].message, &error);
  EXPECT_NE("", error) << "the second packet must not start the chain again";
  int warnings = 0;
  for (const auto& line : CoreLog::take()) warnings += line.find("only weakly protected") != std::string::npos;
  EXPECT_EQ(1, warnings);
}

TEST_F(InputEncryption, HostsFromSevenOneFourThirtyOneGetPlainPackets) {
  // 7.2.0 is later than 7.1.431 although its patch number is lower. The message is then the packet
  // itself, with no outer length or tag, and stands at index 1 behind the start packet.
  version(7, 2, 0, 0);
  start();
  ASSERT_EQ(0, core_send_mouse_button(7, 1));
  ASSERT_TRUE(recorder().wait_count(2));
  EXPECT_EQ(
      "00000005"
      "08000000"
      "01",
      to_hex(recorder().sent()[1].message));
  for (const auto& line : CoreLog::take()) EXPECT_EQ(std::string::npos, line.find("weakly"));
}

// A stream bound to a view of its own: it reads the host's version there, hands its messages to
// the view's control stream and reports its end there, and the connection's own stream and
// termination report are left alone.
// The control link and the connection's end, recorded.
struct OwnView final : CORE_INPUT_CONTROL_LINK, CORE_CONNECTION_END {
  // Guards `sent`, which the sender thread fills while the test may look at it. The two atomics
  // are polled without the lock.
  std::mutex lock;
  std::vector<Bytes> sent;
  std::atomic<int> terminations{0};
  std::atomic<int> code{0};

  int send(const uint8_t* message, int length, uint8_t, uint32_t, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    sent.emplace_back(message, message + length);
    return sent.size() == 1 ? 0 : -5;  // the start packet passes, the next send fails
  }
  void flush() override {}
  void terminated(int c) override {
    // The code is stored before the count goes up, so a test that sees a count other than zero
    // also reads the right code.
    code.store(c);
    terminations.fetch_add(1);
  }
};

// Stopped and destroyed however the test leaves it.
struct OwnStream {
  CORE_INPUT_STREAM stream;
  // Stop comes first so that the sender thread has ended before the stream is destroyed. The test
  // stops the stream itself as well, which is allowed since a second stop does nothing harmful.
  ~OwnStream() {
    core_input_stop(&stream);
    core_input_destroy(&stream);
  }
};

TEST_F(InputStreamTest, AStreamWorksOnTheViewItIsGiven) {
  const CORE_HOST_VERSION version{7, 1, 431, -1};
  const uint8_t key[16] = {};
  const uint8_t iv[16] = {};
  const std::atomic<bool> stopping{false};
  // Declared before the stream, and so destroyed after it: the sender thread may call the view
  // until the stream's destructor has stopped it. The same holds for the version, key, IV and flag
  // above, which the stream is given by pointer.
  OwnView view;
  auto own = std::make_unique<OwnStream>();
  CORE_INPUT_STREAM* stream = &own->stream;
  // Has to be filled in before init and start. The view is passed twice, once as the control link
  // and once as the connection's end.
  stream->connection = {&version, key, iv, nullptr, nullptr, &stopping, &view, &view};

  ASSERT_EQ(0, core_input_init(stream));
  ASSERT_EQ(0, core_input_start(stream));
  CORE_INPUT_PACKET* packet = nullptr;
  // The core_send functions take no stream, so an event for this one goes the longer way: take a
  // record, fill it for the host's version, queue it.
  ASSERT_EQ(0, core_input_take_record(stream, &packet));
  core_input_fill_mouse_button(packet, &version, 7, 1);
  ASSERT_EQ(0, core_input_queue(stream, packet));
  ASSERT_TRUE(test_support::wait_until([&] { return view.terminations.load() != 0; }, std::chrono::seconds(10)));
  core_input_stop(stream);

  EXPECT_EQ(-5, view.code.load());
  EXPECT_EQ(1, view.terminations.load());
  {
    std::lock_guard<std::mutex> hold(view.lock);
    ASSERT_EQ(2u, view.sent.size());
    EXPECT_EQ(
        "00000006"
        "0D000000"
        "0100",
        to_hex(view.sent[0]));
    EXPECT_EQ(
        "00000005"
        "08000000"
        "01",
        to_hex(view.sent[1]));
  }
  // Nothing may have reached the connection's own side: no message in the shared recorder, no
  // initialised stream, no reported end.
  EXPECT_TRUE(recorder().sent().empty());
  EXPECT_FALSE(core_instance.inputStream.initialised.load());
  EXPECT_FALSE(core_instance.termination.reported());
  EXPECT_EQ(0, input_terminations.load());
}

}  // namespace
