/*
 * Pins down the control-message code as exact bytes and values, so a change to the wire format
 * shows up here first. A host version selects a generation, the generation selects a table of type
 * numbers and start payloads, and the framing functions wrap a type and payload for sending. In
 * the other direction, an encrypted packet is opened into type and body, and a reader for that
 * type turns the body into fields. The encrypted tests also tie the IV builder to both directions,
 * since sender and receiver must derive the same IV from the sequence number.
 */
#include "connection.h"
#include "control_messages.h"
#include "queue_buffer_cipher.h"
#include "test_support.h"

#include <vector>

namespace {

CORE_HOST_VERSION version(int major, int minor, int patch, int build = 0) {
  return CORE_HOST_VERSION{major, minor, patch, build};
}

// The version is compared major first, then minor, then patch: 7.1.430 is still generation 6 and
// 7.1.431 is 7E, while 7.0.900 stays on 6 although its patch is higher. Majors 2 and 0, which have
// no generation of their own, fall back to 6. A build of -1 does not keep 8.0.0 from being 7E.
TEST(ControlMessages, GenerationByHostVersion) {
  struct Case {
    CORE_HOST_VERSION v;
    CORE_CONTROL_GENERATION g;
  } cases[] = {
      {version(3, 0, 0), CORE_GEN_3},    {version(4, 2, 1), CORE_GEN_4},   {version(5, 0, 0), CORE_GEN_5},
      {version(6, 9, 9), CORE_GEN_6},    {version(7, 0, 900), CORE_GEN_6}, {version(7, 1, 430), CORE_GEN_6},
      {version(7, 1, 431), CORE_GEN_7E}, {version(7, 2, 0), CORE_GEN_7E},  {version(8, 0, 0, -1), CORE_GEN_7E},
      {version(2, 0, 0), CORE_GEN_6},    {version(0, 0, 0), CORE_GEN_6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.g, core_control_generation(&c.v)) << c.v.major << "." << c.v.minor << "." << c.v.patch;
  }
}

// What the host reads for each message the client sends, framed as each generation frames it
// (TCP below major 5: type, length, payload; reliable UDP: type, payload).
TEST(ControlMessages, ClientMessagesOnTheWirePerGeneration) {
  using Bytes = std::vector<uint8_t>;
  // The start messages are given as whole frames, the other three by their type bytes. On
  // generation 3, start A reads as type 0x1407 with its low byte first, length 2, then two zero
  // payload bytes.
  struct Case {
    CORE_CONTROL_GENERATION generation;
    Bytes startA, startB, invalidateType, lossType, inputType;  // no input type: none
  } cases[] = {
      {CORE_GEN_3,
       {0x07, 0x14, 0x02, 0x00, 0, 0},
       {0x10, 0x14, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0},
       {0x04, 0x14},
       {0x0C, 0x14},
       {}},
      {CORE_GEN_4, {0x06, 0x06, 0x02, 0x00, 0, 0}, {0x09, 0x06, 0x01, 0x00, 0}, {0x04, 0x06}, {0x0A, 0x06}, {}},
      {CORE_GEN_5, {0x05, 0x03, 0, 0}, {0x07, 0x03, 0}, {0x01, 0x03}, {0x01, 0x02}, {0x07, 0x02}},
      {CORE_GEN_6, {0x05, 0x03, 0, 0}, {0x07, 0x03, 0}, {0x01, 0x03}, {0x01, 0x02}, {0x06, 0x02}},
      {CORE_GEN_7E, {0x02, 0x03, 0, 0}, {0x07, 0x03, 0}, {0x01, 0x03}, {0x01, 0x02}, {0x06, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generation);
    const CORE_CONTROL_TABLES* t = core_control_tables(c.generation);
    ASSERT_NE(nullptr, t);
    const bool tcp = c.generation == CORE_GEN_3 || c.generation == CORE_GEN_4;
    auto frame = [&](int message, const uint8_t* payload, int length) {
      uint8_t out[64];
      int n = tcp ? core_control_frame_tcp(t->types[message], payload, length, out, sizeof(out))
                  : core_control_frame_plain(t->types[message], payload, length, out, sizeof(out));
      // A refused frame becomes an empty vector, because a negative length cannot be used as the
      // end of a range.
      return n < 0 ? Bytes{} : Bytes(out, out + n);
    };
    EXPECT_EQ(c.startA, frame(CORE_MSG_START_A, t->startAPayload, t->startALength));
    EXPECT_EQ(c.startB, frame(CORE_MSG_START_B, t->startBPayload, t->startBLength));
    Bytes irf = frame(CORE_MSG_INVALIDATE_REF_FRAMES, nullptr, 0);
    Bytes loss = frame(CORE_MSG_LOSS_STATS, nullptr, 0);
    // Both framings put the type first, so the first two bytes can be compared without regard to
    // the length field that TCP adds after them.
    EXPECT_EQ(c.invalidateType, Bytes(irf.begin(), irf.begin() + 2));
    EXPECT_EQ(c.lossType, Bytes(loss.begin(), loss.begin() + 2));
    if (c.inputType.empty()) {
      // 0xFFFF in the table marks a message that the generation does not have.
      EXPECT_EQ(0xFFFF, t->types[CORE_MSG_INPUT_DATA]);
    } else {
      // The generations with an input type all use plain framing, where a message without payload
      // is just its two type bytes, so the whole frame can be compared.
      Bytes input = frame(CORE_MSG_INPUT_DATA, nullptr, 0);
      EXPECT_EQ(c.inputType, input);
    }
  }
  EXPECT_EQ(nullptr, core_control_tables(CORE_GEN_COUNT));
}

// The host's type numbers and which message each one is, per generation; input data travels
// the other way and is never dispatched.
TEST(ControlMessages, ReceivedTypesPerGeneration) {
  // Termination moved from 0x0100 to 0x0109 between generations 6 and 7E, and neither accepts the
  // other's number. The 0xFFFF rows matter because generation 3 stores that value for its absent
  // input type: a lookup that simply searched the table would return a message for it instead of
  // -1.
  struct Case {
    CORE_CONTROL_GENERATION generation;
    uint16_t type;
    int message;  // -1: not a message of this generation
  } cases[] = {
      {CORE_GEN_6, 0x0100, CORE_MSG_TERMINATION},
      {CORE_GEN_7E, 0x0109, CORE_MSG_TERMINATION},
      {CORE_GEN_7E, 0x0100, -1},
      {CORE_GEN_6, 0x0109, -1},
      {CORE_GEN_6, 0x010B, CORE_MSG_RUMBLE},
      {CORE_GEN_7E, 0x010E, CORE_MSG_HDR_MODE},
      {CORE_GEN_7E, 0x5500, CORE_MSG_TRIGGER_RUMBLE},
      {CORE_GEN_7E, 0x5501, CORE_MSG_MOTION_REQUEST},
      {CORE_GEN_7E, 0x5502, CORE_MSG_LED_COLOUR},
      {CORE_GEN_7E, 0x5503, CORE_MSG_ADAPTIVE_TRIGGERS},
      {CORE_GEN_7E, 0xFFFF, -1},
      {CORE_GEN_3, 0xFFFF, -1},
      {CORE_GEN_5, 0x010B, -1},
      {CORE_GEN_4, 0x0100, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, core_control_message_of_type(core_control_tables(c.generation), c.type))
        << "generation " << c.generation << " type " << c.type;
  }
  // The controller messages exist only on the newest generation.
  for (uint16_t type : {0x5500, 0x5501, 0x5502, 0x5503}) {
    for (auto g : {CORE_GEN_3, CORE_GEN_4, CORE_GEN_5, CORE_GEN_6}) {
      EXPECT_EQ(-1, core_control_message_of_type(core_control_tables(g), type)) << type;
    }
  }
}

TEST(ControlMessages, FixedPayloadsAreLittleEndian) {
  // The buffers start uninitialised and are compared in full, so the builders have to write the
  // zero bytes too. Here the first frame number sits at offset 0 and the last at offset 8:
  // 0x0A0B0C becomes 0C 0B 0A at offsets 8 to 10.
  uint8_t irf[24];
  core_control_build_invalidate_ref_frames(irf, 0x0102, 0x0A0B0C);
  const uint8_t irfExpected[24] = {2, 1, 0, 0, 0, 0, 0, 0, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(irf, irfExpected, 24));
  uint8_t loss[32];
  core_control_build_loss_stats(loss, 0x11223344);
  // The non-zero fields are 50 at offset 4, 1000 (E8 03) at offset 8, the argument at offset 12
  // and 20 at offset 28.
  const uint8_t lossExpected[32] = {0, 0, 0, 0, 50, 0, 0, 0, 0xE8, 3, 0, 0, 0x44, 0x33, 0x22, 0x11,
                                    0, 0, 0, 0, 0,  0, 0, 0, 0,    0, 0, 0, 20,   0,    0,    0};
  EXPECT_EQ(0, memcmp(loss, lossExpected, 32));
  uint8_t ping[8];
  core_control_build_periodic_ping(ping);
  const uint8_t pingExpected[8] = {4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(ping, pingExpected, 8));
  uint8_t ltr[8];
  core_control_build_ltr_ack(ltr, 0x01020304);
  const uint8_t ltrExpected[8] = {4, 3, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(ltr, ltrExpected, 8));
}

TEST(ControlMessages, PlainAndTcpFraming) {
  const uint8_t payload[2] = {0, 0};
  uint8_t out[16];
  // Plain framing adds 2 bytes and TCP framing adds 4, so the same 2-byte payload gives 4 and 6
  // bytes.
  ASSERT_EQ(4, core_control_frame_plain(0x0302, payload, 2, out, sizeof(out)));
  const uint8_t plain[4] = {0x02, 0x03, 0, 0};
  EXPECT_EQ(0, memcmp(out, plain, 4));
  ASSERT_EQ(6, core_control_frame_tcp(0x0606, payload, 2, out, sizeof(out)));
  const uint8_t tcp[6] = {0x06, 0x06, 0x02, 0x00, 0, 0};
  EXPECT_EQ(0, memcmp(out, tcp, 6));
  // Each buffer is one byte smaller than the frame needs (3 for 4, 5 for 6), and the framing
  // functions answer -1 instead of a shortened frame.
  EXPECT_EQ(-1, core_control_frame_plain(1, payload, 2, out, 3));
  EXPECT_EQ(-1, core_control_frame_tcp(1, payload, 2, out, 5));
}

TEST(ControlMessages, IvFormsDependOnNegotiatedControlEncryption) {
  uint8_t iv[16];
  int length = 0;
  core_control_build_iv(CORE_ENCRYPTION_CONTROL, 0x01020304, false, iv, &length);
  ASSERT_EQ(12, length);
  // The 12-byte form holds the sequence little-endian in bytes 0 to 3, zeros up to byte 9, then
  // two letters. Byte 10 tells the direction, so a client and a host message with the same
  // sequence number under one key still get different IVs.
  const uint8_t client[12] = {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 'C', 'C'};
  EXPECT_EQ(0, memcmp(iv, client, 12));
  core_control_build_iv(CORE_ENCRYPTION_CONTROL, 7, true, iv, &length);
  EXPECT_EQ('H', iv[10]);
  EXPECT_EQ('C', iv[11]);
  // Without the control flag the IV has 16 bytes and carries just the low byte of the sequence:
  // 0x0105 leaves 0x05 in byte 0, and the 0x01 does not appear in byte 1.
  core_control_build_iv(0, 0x0105, false, iv, &length);
  ASSERT_EQ(16, length);
  EXPECT_EQ(0x05, iv[0]);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(0, iv[i]);
}

TEST(ControlMessages, EncryptedFramingRoundTripAndLayout) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
  uint8_t out[64];
  CORE_CIPHER_CONTEXT* enc = core_cipher_create();
  int n = core_control_frame_encrypted(enc, key, CORE_ENCRYPTION_CONTROL, 5, 0x0302, payload, 3, out, sizeof(out));
  // The 24 bytes in front are outer type (2), length (2), sequence (4) and GCM tag (16). The
  // encrypted part is the inner type and length (4) plus the payload (3), 31 bytes in all.
  ASSERT_EQ(3 + 4 + 24, n);
  EXPECT_EQ(0x01, out[0]);
  EXPECT_EQ(0x00, out[1]);
  // The length field counts what follows it: sequence 4, tag 16 and ciphertext 7 make 27, which is
  // the total of 31 less the first 4 bytes.
  EXPECT_EQ(27, out[2] | (out[3] << 8));
  EXPECT_EQ(5, out[4]);
  // Decrypting it with the client's IV gives the inner message back.
  uint8_t iv[16];
  int ivLength;
  core_control_build_iv(CORE_ENCRYPTION_CONTROL, 5, false, iv, &ivLength);
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  uint8_t plain[16];
  int plainLength = 0;
  // The tag is read from offset 8 and the ciphertext from offset 24, so n - 24 = 7 bytes are
  // decrypted.
  ASSERT_TRUE(core_cipher_decrypt(dec, CORE_CIPHER_AES_GCM, 0, key, 16, iv, ivLength, out + 8, 16, out + 24, n - 24,
                                  plain, &plainLength));
  const uint8_t innerExpected[7] = {0x02, 0x03, 3, 0, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(7, plainLength);
  EXPECT_EQ(0, memcmp(plain, innerExpected, 7));

  // The host's messages open with the host IV.
  auto message = core_test_seal_host_message(key, CORE_ENCRYPTION_CONTROL, 9, 0x0109, {0x80, 0x03, 0x00, 0x23});
  uint8_t buffer[64];
  uint16_t type = 0;
  const uint8_t* body = nullptr;
  int bodyLength = 0;
  ASSERT_EQ(CORE_CONTROL_OPEN_OK, core_control_open_encrypted(dec, key, CORE_ENCRYPTION_CONTROL, message.data(),
                                                              static_cast<int>(message.size()), buffer, sizeof(buffer),
                                                              &type, &body, &bodyLength));
  EXPECT_EQ(0x0109, type);
  ASSERT_EQ(4, bodyLength);
  bool is32 = false;
  // Four-byte termination reasons are big-endian, unlike the type and length fields around them.
  EXPECT_EQ(0x80030023u, core_control_read_termination(body, bodyLength, &is32));
  EXPECT_TRUE(is32);
  core_cipher_destroy(enc);
  core_cipher_destroy(dec);
}

TEST(ControlMessages, MalformedEncryptedPacketsAreRefusedInOrder) {
  const uint8_t key[16] = {};
  // Ten payload bytes, 4 of inner header and 24 in front make a 38-byte packet, which the cases
  // below damage one way at a time.
  auto good = core_test_seal_host_message(key, 0, 1, 0x010B, std::vector<uint8_t>(10, 1));
  CORE_CIPHER_CONTEXT* dec = core_cipher_create();
  uint8_t buffer[128];
  uint16_t type;
  const uint8_t* body;
  int bodyLength;
  auto open = [&](std::vector<uint8_t> p) {
    return core_control_open_encrypted(dec, key, 0, p.data(), static_cast<int>(p.size()), buffer, sizeof(buffer), &type,
                                       &body, &bodyLength);
  };
  EXPECT_EQ(CORE_CONTROL_OPEN_OK, open(good));
  EXPECT_EQ(CORE_CONTROL_OPEN_RUNT, open({0x01}));
  // The outer type reads 0x010B, not the 0x0001 that marks an encrypted packet, so it is refused
  // before any length is looked at.
  EXPECT_EQ(CORE_CONTROL_OPEN_UNENCRYPTED, open({0x0B, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CORE_CONTROL_OPEN_RUNT_ENCRYPTED, open({0x01, 0x00, 0, 0, 0}));
  auto longer = good;
  // 38 - 4 + 1 = 35, so the packet claims to end at byte 39.
  longer[2] = static_cast<uint8_t>(longer.size() - 4 + 1);  // one byte more than arrived
  EXPECT_EQ(CORE_CONTROL_OPEN_LENGTH_EXCEEDS, open(longer));
  auto runt = good;
  // Sequence, tag and inner header alone take 4 + 16 + 4 = 24 bytes, so 23 cannot hold a message.
  runt[2] = 23;
  runt[3] = 0;
  EXPECT_EQ(CORE_CONTROL_OPEN_RUNT_LENGTH, open(runt));
  auto tampered = good;
  // Offset 30 lies in the ciphertext, so the lengths still agree and it is the GCM tag check that
  // fails.
  tampered[30] ^= 1;
  EXPECT_EQ(CORE_CONTROL_OPEN_DECRYPT_FAILED, open(tampered));
  core_cipher_destroy(dec);
}

TEST(ControlMessages, HostMessageReadersFillMissingFieldsWithZero) {
  CORE_CONTROL_RUMBLE rumble;
  // The rumble reader skips the first four bytes, then takes three little-endian 16-bit fields at
  // offsets 4, 6 and 8.
  const uint8_t r[10] = {9, 9, 9, 9, 1, 0, 0x34, 0x12, 0xCD, 0xAB};
  core_control_read_rumble(r, 10, &rumble);
  EXPECT_EQ(1, rumble.controller);
  EXPECT_EQ(0x1234, rumble.lowFrequency);
  EXPECT_EQ(0xABCD, rumble.highFrequency);
  // The same struct is reused on purpose: it still holds 0x1234, so reading 0 shows that the
  // reader clears a missing field instead of leaving the old value.
  core_control_read_rumble(r, 7, &rumble);
  EXPECT_EQ(0, rumble.lowFrequency);  // one byte of the field present: the field reads 0
  CORE_CONTROL_RUMBLE cut;
  core_control_read_rumble(r, 8, &cut);
  EXPECT_EQ(0x1234, cut.lowFrequency);
  EXPECT_EQ(0, cut.highFrequency);

  CORE_CONTROL_MOTION_REQUEST motion;
  const uint8_t m[5] = {2, 0, 0xFA, 0x00, 3};
  core_control_read_motion_request(m, 5, &motion);
  EXPECT_EQ(2, motion.controller);
  EXPECT_EQ(250, motion.reportRateHz);
  EXPECT_EQ(3, motion.motionKind);

  CORE_CONTROL_LED led;
  const uint8_t l[5] = {1, 0, 10, 20, 30};
  core_control_read_led(l, 5, &led);
  EXPECT_EQ(30, led.blue);

  CORE_CONTROL_ADAPTIVE_TRIGGERS triggers;
  uint8_t t[25];
  // Each byte holds its own offset, so a value read back names the place it came from: left starts
  // at 5 and right ends at 24.
  for (int i = 0; i < 25; ++i) t[i] = static_cast<uint8_t>(i);
  core_control_read_adaptive_triggers(t, 25, &triggers);
  EXPECT_EQ(0x0100, triggers.controller);
  EXPECT_EQ(2, triggers.eventFlags);
  EXPECT_EQ(5, triggers.left[0]);
  EXPECT_EQ(24, triggers.right[9]);
  // Ten bytes end at offset 9, which is left[4]; left[5] held 10 from the full read and must now
  // be 0.
  core_control_read_adaptive_triggers(t, 10, &triggers);
  EXPECT_EQ(9, triggers.left[4]);
  EXPECT_EQ(0, triggers.left[5]);
  EXPECT_EQ(0, triggers.right[0]);

  CORE_CONTROL_HDR_MODE hdr;
  // 27 bytes are one enabled byte and thirteen 16-bit values.
  uint8_t h[27] = {1};
  h[1] = 0x34;
  h[2] = 0x12;
  core_control_read_hdr_mode(h, 27, true, &hdr);
  EXPECT_EQ(1, hdr.enabled);
  EXPECT_TRUE(hdr.hasMetadata);
  EXPECT_EQ(0x1234, hdr.metadata.values[0]);
  // The same bytes without the metadata flag: the values are ignored and those of the previous
  // read are cleared.
  core_control_read_hdr_mode(h, 27, false, &hdr);
  EXPECT_FALSE(hdr.hasMetadata);
  EXPECT_EQ(0, hdr.metadata.values[0]);
  core_control_read_hdr_mode(h, 0, true, &hdr);
  EXPECT_EQ(0, hdr.enabled);

  CORE_CONTROL_TRIGGER_RUMBLE tr;
  // A null body is accepted when its length is 0.
  core_control_read_trigger_rumble(nullptr, 0, &tr);
  EXPECT_EQ(0, tr.controller | tr.left | tr.right);
}

// The payload length decides how a reason is read: four bytes as big-endian 32-bit, two as
// little-endian 16-bit (00 01 is 0x0100), none as 0. The ordinary end reasons, 0x80030023 and
// 0x0100, then become 0 if a frame was seen and CORE_TERM_ENDED_EARLY if not.
TEST(ControlMessages, TerminationReasonsAndCodes) {
  bool is32 = false;
  const uint8_t big[4] = {0x80, 0x0E, 0x93, 0x02};
  EXPECT_EQ(0x800E9302u, core_control_read_termination(big, 4, &is32));
  EXPECT_TRUE(is32);
  const uint8_t small[2] = {0x00, 0x01};
  EXPECT_EQ(0x0100u, core_control_read_termination(small, 2, &is32));
  EXPECT_FALSE(is32);
  EXPECT_EQ(0u, core_control_read_termination(small, 0, &is32));

  EXPECT_EQ(CORE_TERM_ENDED_EARLY, core_control_termination_code(0x80030023u, true, false));
  EXPECT_EQ(0, core_control_termination_code(0x80030023u, true, true));
  EXPECT_EQ(0, core_control_termination_code(0x0100u, false, true));
  EXPECT_EQ(CORE_TERM_ENDED_EARLY, core_control_termination_code(0x0100u, false, false));
  EXPECT_EQ(CORE_TERM_PROTECTED_CONTENT, core_control_termination_code(0x800E9302u, true, true));
  EXPECT_EQ(CORE_TERM_FRAME_CONVERSION, core_control_termination_code(0x800E9403u, true, true));
  // A reason without a code of its own is passed on as it is; with the top bit set it comes out as
  // a negative int.
  EXPECT_EQ(0x1234, core_control_termination_code(0x1234u, true, true));
  EXPECT_EQ(static_cast<int>(0x80000001u), core_control_termination_code(0x80000001u, true, false));
}

}  // namespace
