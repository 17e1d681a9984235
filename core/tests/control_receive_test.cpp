/*
 * Tests the path of a host packet through the receiver: it is opened, checked against the replay
 * window, and turned into an event, or dropped with a log line. The replay window is tested alone
 * first, then through a receiver that the fixture sets up for one generation, encryption setting
 * and host kind. Host packets are built by the two helpers, encrypted or plain, with sequence
 * numbers chosen by the test. The fixture's receiver and cipher belong together and are renewed
 * together, because window, drop count and cipher state all belong to one stream.
 */
#include "connection.h"
#include "control_messages.h"
#include "control_receive.h"
#include "queue_buffer_cipher.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

std::vector<uint8_t> sealed(uint32_t enabled, uint32_t sequence, uint16_t type, const std::vector<uint8_t>& payload) {
  return core_test_seal_host_message(key, enabled, sequence, type, payload);
}

// Builds a host message for the unencrypted generations: the type with its low byte first, then
// the payload with no length field.
std::vector<uint8_t> plain(uint16_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Counts matching lines, not matches, so a text that occurs twice in one line counts once.
int log_lines_with(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Checking and accepting are separate calls, and a check alone records nothing. The window covers
// the newest sequence and the 63 before it: with 100 newest, 37 can still be judged, and once 101
// is accepted it is 64 behind and too old, although it had been seen.
TEST(ReplayWindow, AcceptsEachSequenceOnceWithinTheWindow) {
  struct Step {
    uint32_t sequence;
    CORE_REPLAY_VERDICT verdict;
  };
  // One run through the window; a fresh verdict is accepted before the next step.
  const Step steps[] = {
      {5, CORE_REPLAY_FRESH},                              // the first message may start anywhere
      {5, CORE_REPLAY_REPEATED},  {9, CORE_REPLAY_FRESH},  // a gap
      {7, CORE_REPLAY_FRESH},                              // late, but inside the window
      {7, CORE_REPLAY_REPEATED},  {6, CORE_REPLAY_FRESH},    {9, CORE_REPLAY_REPEATED},
      {20, CORE_REPLAY_FRESH},    {9, CORE_REPLAY_REPEATED},  // still remembered after the window moved on
      {8, CORE_REPLAY_FRESH},     {100, CORE_REPLAY_FRESH},   // a jump beyond the window's width
      {37, CORE_REPLAY_FRESH},                                // 63 behind: the oldest place the window keeps
      {36, CORE_REPLAY_TOO_OLD},                              // 64 behind
      {37, CORE_REPLAY_REPEATED}, {99, CORE_REPLAY_FRESH},   {100, CORE_REPLAY_REPEATED},
      {101, CORE_REPLAY_FRESH},   {37, CORE_REPLAY_TOO_OLD},  // slid out as the window moved on
      {99, CORE_REPLAY_REPEATED}, {9, CORE_REPLAY_TOO_OLD},
  };
  CORE_REPLAY_WINDOW window;
  core_replay_window_reset(&window);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sequence);
    EXPECT_EQ(step.verdict, core_replay_window_check(&window, step.sequence));
    if (step.verdict == CORE_REPLAY_FRESH) core_replay_window_accept(&window, step.sequence);
  }
}

// Distances are taken modulo 2^32, so after 0xFFFFFFFE the sequence 0 is two ahead, not far
// behind. Once 0 is accepted, 0xFFFFFFFF is one behind and not yet seen. 0x80000000 is exactly
// half the range away and counts as behind.
TEST(ReplayWindow, SurvivesTheCounterWrapping) {
  CORE_REPLAY_WINDOW window;
  core_replay_window_reset(&window);
  core_replay_window_accept(&window, 0xFFFFFFFEu);
  EXPECT_EQ(CORE_REPLAY_FRESH, core_replay_window_check(&window, 0));
  core_replay_window_accept(&window, 0);
  EXPECT_EQ(CORE_REPLAY_REPEATED, core_replay_window_check(&window, 0xFFFFFFFEu));
  EXPECT_EQ(CORE_REPLAY_FRESH, core_replay_window_check(&window, 0xFFFFFFFFu));
  EXPECT_EQ(CORE_REPLAY_FRESH, core_replay_window_check(&window, 1));
  EXPECT_EQ(CORE_REPLAY_TOO_OLD, core_replay_window_check(&window, 0x80000000u));
}

// Owns the cipher context that the receiver works with. Tests call open() before they feed
// packets, and may call it again to begin a new stream.
class ControlReceive : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    cipher = core_cipher_create();
  }
  void TearDown() override {
    core_cipher_destroy(cipher);
    CoreTest::TearDown();
  }
  void open(CORE_CONTROL_GENERATION generation, bool encrypted, uint32_t enabled = CORE_ENCRYPTION_CONTROL,
            bool alternative = false) {
    // A context keeps the IV length of its first message, as each stream's own does.
    core_cipher_destroy(cipher);
    // The new context has to exist before the receiver is initialised with it, since the old one
    // is already destroyed. Initialising also starts the replay window and drop count again, which
    // lets the looping tests reuse sequence 0.
    cipher = core_cipher_create();
    core_control_receiver_init(&receiver, core_control_tables(generation), encrypted, alternative, enabled, key,
                               cipher);
  }
  // The rumble's low-frequency value as delivered, or -1 when the packet was dropped.
  int rumble(const std::vector<uint8_t>& packet) {
    CORE_CONTROL_EVENT event;
    if (!core_control_receive(&receiver, packet.data(), static_cast<int>(packet.size()), false, &event)) return -1;
    EXPECT_EQ(CORE_MSG_RUMBLE, event.message);
    return event.data.rumble.lowFrequency;
  }
  // The low-frequency field begins at offset 6. Its high byte stays 0, so the value delivered
  // equals the argument and tells which packet got through.
  static std::vector<uint8_t> rumble_payload(uint8_t low) { return {0, 0, 0, 0, 0, 0, low, 0, 0, 0}; }

  CORE_CIPHER_CONTEXT* cipher = nullptr;
  CORE_CONTROL_RECEIVER receiver{};
};

TEST_F(ControlReceive, ReplayedAndOutdatedHostMessagesAreDroppedAndCounted) {
  // Runs once for each IV form, 16 bytes with no flag and 12 with the control flag, because replay
  // checks must not depend on which was negotiated.
  for (uint32_t enabled : {0u, static_cast<uint32_t>(CORE_ENCRYPTION_CONTROL)}) {
    SCOPED_TRACE(enabled);
    open(CORE_GEN_7E, true, enabled);
    CoreLog::take();
    auto first = sealed(enabled, 0, 0x010B, rumble_payload(1));
    EXPECT_EQ(1, rumble(first));
    EXPECT_EQ(-1, rumble(first));                                         // the same packet again
    EXPECT_EQ(3, rumble(sealed(enabled, 3, 0x010B, rumble_payload(3))));  // a gap
    EXPECT_EQ(2, rumble(sealed(enabled, 2, 0x010B, rumble_payload(2))));  // late, inside the window
    EXPECT_EQ(-1, rumble(sealed(enabled, 2, 0x010B, rumble_payload(2))));
    EXPECT_EQ(70, rumble(sealed(enabled, 70, 0x010B, rumble_payload(70))));
    // With 70 newest, sequence 1 is 69 behind. The window can no longer tell whether it was seen,
    // so it is refused.
    EXPECT_EQ(-1, rumble(sealed(enabled, 1, 0x010B, rumble_payload(1))));  // behind the window, never seen
    // The second 0, the second 2 and the late 1. The count goes on after the single log line,
    // which describes the first drop.
    EXPECT_EQ(3u, receiver.replayDrops);
    auto lines = CoreLog::take();
    EXPECT_EQ(1, log_lines_with(lines, "Discarding repeated control packet (sequence 0, newest 0)"));
    EXPECT_EQ(1, log_lines_with(lines, "control packet (sequence"));  // once per stream, however many
  }
}

TEST_F(ControlReceive, ForgedPacketsDoNotMoveTheReplayWindow) {
  open(CORE_GEN_7E, true);
  EXPECT_EQ(1, rumble(sealed(CORE_ENCRYPTION_CONTROL, 1, 0x010B, rumble_payload(1))));
  // A forger's packet far ahead fails its tag; had it moved the window, 2 would be outdated.
  auto forged = sealed(CORE_ENCRYPTION_CONTROL, 500, 0x010B, rumble_payload(9));
  // Offset 30 is in the ciphertext; the sequence field stays 500, so the packet still claims to be
  // far ahead.
  forged[30] ^= 0x40;
  EXPECT_EQ(-1, rumble(forged));
  EXPECT_TRUE(CoreLog::contains("Failed to decrypt control packet of size"));
  EXPECT_EQ(2, rumble(sealed(CORE_ENCRYPTION_CONTROL, 2, 0x010B, rumble_payload(2))));
  // A packet that fails to decrypt is not counted as a replay.
  EXPECT_EQ(0u, receiver.replayDrops);
}

TEST_F(ControlReceive, MalformedPacketsAreLoggedAndDropped) {
  open(CORE_GEN_7E, true);
  auto good = sealed(CORE_ENCRYPTION_CONTROL, 0, 0x010B, rumble_payload(1));
  auto longer = good;
  // The good packet has 38 bytes and a length field of 34. Writing 35 makes it claim 39, the
  // numbers in the expected line.
  longer[2] = static_cast<uint8_t>(good.size() - 4 + 1);
  auto runtLength = good;
  // The high byte of the length is already 0, so changing the low byte is enough to make it 23.
  runtLength[2] = 23;
  struct Case {
    std::vector<uint8_t> packet;
    const char* line;
  } cases[] = {
      {{0x0B}, "Discarding runt control packet: 1 < 2"},
      {plain(0x010B, rumble_payload(1)), "Discarding unencrypted packet on encrypted control stream: 010b"},
      {{0x01, 0x00, 0x20, 0x00, 0, 0, 0}, "Discarding runt encrypted control packet: 7 < 8"},
      {longer, "Length exceeds packet boundary (needed 39, got 38)"},
      {runtLength, "Received runt packet (23). Unable to decrypt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Empties the log so that a line from an earlier case cannot satisfy this one.
    CoreLog::take();
    EXPECT_EQ(-1, rumble(c.packet));
    EXPECT_TRUE(CoreLog::contains(c.line));
  }
  // None of them used up the sequence number of the genuine packet.
  EXPECT_EQ(1, rumble(good));
}

TEST_F(ControlReceive, HostTerminationsGiveTheirCodes) {
  // A type ends the stream only on the generation that defines it, so 0x0100 does nothing on 7E
  // and 0x0109 nothing on 6. How the reason is read depends on its length and not on the
  // generation: generation 6 takes a four-byte reason as well.
  struct Case {
    CORE_CONTROL_GENERATION generation;
    uint16_t type;
    std::vector<uint8_t> payload;
    bool frameSeen;
    bool ends;
    int code;
  } cases[] = {
      {CORE_GEN_7E, 0x0109, {0x80, 0x03, 0x00, 0x23}, false, true, CORE_TERM_ENDED_EARLY},
      {CORE_GEN_7E, 0x0109, {0x80, 0x03, 0x00, 0x23}, true, true, 0},
      {CORE_GEN_7E, 0x0109, {0x80, 0x0E, 0x93, 0x02}, true, true, CORE_TERM_PROTECTED_CONTENT},
      {CORE_GEN_7E, 0x0109, {0x80, 0x0E, 0x94, 0x03}, true, true, CORE_TERM_FRAME_CONVERSION},
      {CORE_GEN_7E, 0x0109, {0x00, 0x00, 0x12, 0x34}, false, true, 0x1234},
      {CORE_GEN_7E, 0x0100, {0x80, 0x03, 0x00, 0x23}, true, false, 0},  // G6's type means nothing here
      {CORE_GEN_6, 0x0100, {0x00, 0x01}, true, true, 0},                // 16-bit, little-endian
      {CORE_GEN_6, 0x0100, {0x00, 0x01}, false, true, CORE_TERM_ENDED_EARLY},
      {CORE_GEN_6, 0x0100, {0x80, 0x0E, 0x93, 0x02}, false, true, CORE_TERM_PROTECTED_CONTENT},
      {CORE_GEN_6, 0x0109, {0x80, 0x03, 0x00, 0x23}, true, false, 0},
      {CORE_GEN_5, 0x0100, {0x00, 0x01}, true, false, 0},  // no host messages at all
  };
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.generation << " " << std::hex << c.type);
    bool encrypted = c.generation == CORE_GEN_7E;
    open(c.generation, encrypted);
    auto packet = encrypted ? sealed(CORE_ENCRYPTION_CONTROL, sequence++, c.type, c.payload) : plain(c.type, c.payload);
    CORE_CONTROL_EVENT event;
    bool delivered =
        core_control_receive(&receiver, packet.data(), static_cast<int>(packet.size()), c.frameSeen, &event);
    // One comparison covers both ways of not ending: the packet was dropped, or it was delivered
    // as some other message.
    EXPECT_EQ(c.ends, delivered && event.message == CORE_MSG_TERMINATION);
    // The termination part of the event is read only when a termination was delivered; otherwise
    // it has not been filled in.
    if (c.ends && delivered) {
      EXPECT_EQ(c.code, event.data.termination.code);
    }
  }
}

TEST_F(ControlReceive, HdrMetadataOnlyFromTheAlternativeHost) {
  std::vector<uint8_t> payload = {1};
  // Thirteen little-endian values, 1 to 13, after the enabled byte make the full 27-byte payload.
  for (int i = 0; i < 13; ++i) {
    payload.push_back(static_cast<uint8_t>(i + 1));
    payload.push_back(0);
  }
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    open(CORE_GEN_7E, true, CORE_ENCRYPTION_CONTROL, alternative);
    auto packet = sealed(CORE_ENCRYPTION_CONTROL, 0, 0x010E, payload);
    CORE_CONTROL_EVENT event;
    // The message is delivered for both kinds of host; the flag decides only whether its metadata
    // is used.
    ASSERT_TRUE(core_control_receive(&receiver, packet.data(), static_cast<int>(packet.size()), false, &event));
    EXPECT_EQ(CORE_MSG_HDR_MODE, event.message);
    EXPECT_EQ(1, event.data.hdr.enabled);
    EXPECT_EQ(alternative, event.data.hdr.hasMetadata);
    // Index 12 is the last value, 13, so finding it there shows that the reading stayed in step to
    // the end of the payload.
    EXPECT_EQ(alternative ? 13 : 0, event.data.hdr.metadata.values[12]);
  }
}

}  // namespace
