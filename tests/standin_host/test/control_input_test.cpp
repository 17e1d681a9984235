/*
 * Pins the byte layouts of the control stream and the input stream against values written out by
 * hand, then feeds sealed packets back through the opening side. The control tests go from IV and
 * framing to the host's messages and the JSON describing the client's. The input tests build plain
 * packets with wire(), decode them, and pass them through an InputWriter and InputReader that
 * share a key and a starting IV. That IV can move with a message, so packets must be read in the
 * order written.
 */
#include <gtest/gtest.h>

#include "control_codec.h"
#include "input_decode.h"
#include "options.h"

namespace standin {
namespace {

Key16 key() {
  Key16 k;
  for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(i * 17 + 3);
  return k;
}

TEST(ControlCodec, IvForms) {
  EXPECT_EQ(control_iv(0x0105, false, true), (Bytes{0x05, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 'C'}));
  EXPECT_EQ(control_iv(0x0105, true, true), (Bytes{0x05, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 'H', 'C'}));
  // The long form takes just the low byte of the sequence: 0x0105 leaves 05 and fifteen zeros,
  // where the short form holds both bytes, low one first.
  Bytes long_iv(16, 0);
  long_iv[0] = 0x05;
  EXPECT_EQ(control_iv(0x0105, false, false), long_iv);
  EXPECT_EQ(control_iv(0x0105, true, false), long_iv);
}

TEST(ControlCodec, EncryptedFramingRoundTrips) {
  for (bool short_iv : {false, true}) {
    ControlMessage m{0x0302, {0x00, 0x00}};
    auto sealed = control_seal(key(), short_iv, 7, false, m);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), 4u + 24u + 2u);  // header, sequence, tag, inner type and length, payload
    EXPECT_EQ(get_u16le(sealed->data(), sealed->size(), 0), 0x0001);
    // The length counts what follows the first four bytes: 4 of sequence, 16 of tag, 4 of inner
    // type and length, and the payload, here 26 of the 30 bytes.
    EXPECT_EQ(get_u16le(sealed->data(), sealed->size(), 2), 2 + 24);
    EXPECT_EQ(get_u32le(sealed->data(), sealed->size(), 4), 7u);
    ControlOpened o = control_open(key(), short_iv, false, sealed->data(), sealed->size());
    ASSERT_TRUE(o.message) << o.error;
    EXPECT_EQ(o.message->type, 0x0302);
    EXPECT_EQ(o.message->payload, m.payload);
    EXPECT_EQ(o.sequence, 7u);
    // With the short IV the direction is part of the IV; the long IV has no direction at all.
    ControlOpened wrong_way = control_open(key(), short_iv, true, sealed->data(), sealed->size());
    EXPECT_EQ(wrong_way.message.has_value(), !short_iv);
    EXPECT_FALSE(control_open(key(), !short_iv, false, sealed->data(), sealed->size()).message);
  }
}

TEST(ControlCodec, DropsMalformedEncryptedPackets) {
  Bytes good = *control_seal(key(), true, 1, false, ControlMessage{0x0200, Bytes(8, 0)});
  Bytes plain_type = good;
  plain_type[0] = 0x02;
  Bytes long_length = good;
  // The good packet has 36 bytes, 32 of them after the header, so claiming 36 runs four past the
  // end.
  long_length[2] = static_cast<uint8_t>(good.size());
  Bytes runt_length = good;
  // 23 is one less than the sequence, tag and inner header need, so not even an empty payload
  // would fit.
  runt_length[2] = 23;
  runt_length[3] = 0;
  Bytes flipped = good;
  flipped.back() ^= 1;
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{0x01}, "runt packet"},
      {plain_type, "unencrypted"},
      {Bytes(good.begin(), good.begin() + 7), "runt encrypted packet"},
      {long_length, "length exceeds packet"},
      {runt_length, "runt encrypted length"},
      {flipped, "decryption failed"},
  };
  for (const auto& [bytes, error] : cases) {
    ControlOpened o = control_open(key(), true, false, bytes.data(), bytes.size());
    EXPECT_FALSE(o.message) << error;
    EXPECT_NE(o.error.find(error), std::string::npos) << o.error << " vs " << error;
  }
}

TEST(ControlCodec, HostEventsPerGeneration) {
  // Width and byte order differ by generation: G7E sends the 32-bit code high byte first, G6 a
  // 16-bit one low byte first, so 0x0100 goes out as 00 01.
  auto t = make_termination(ControlGeneration::G7E, 0x800E9302u, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->type, 0x0109);
  EXPECT_EQ(t->payload, (Bytes{0x80, 0x0E, 0x93, 0x02}));
  auto t16 = make_termination(ControlGeneration::G6, 0x0100, true);
  ASSERT_TRUE(t16);
  EXPECT_EQ(t16->type, 0x0100);
  EXPECT_EQ(t16->payload, (Bytes{0x00, 0x01}));

  auto r = make_rumble(ControlGeneration::G6, 1, 0x1234, 0xABCD);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 0x010B);
  EXPECT_EQ(r->payload, (Bytes{0, 0, 0, 0, 0x01, 0x00, 0x34, 0x12, 0xCD, 0xAB}));

  std::array<uint16_t, 13> meta{};
  meta[0] = 0x0102;
  auto h = make_hdr_mode(ControlGeneration::G7E, true, true, meta);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->payload.size(), 1u + 26u);
  EXPECT_EQ(h->payload[1], 0x02);
  EXPECT_EQ(make_hdr_mode(ControlGeneration::G7E, false, false, meta)->payload, Bytes{0});

  // A generation without a given message yields nothing instead of an empty message, so callers
  // have to test the result before reading it.
  EXPECT_FALSE(make_trigger_rumble(ControlGeneration::G6, 0, 1, 2));
  EXPECT_EQ(make_trigger_rumble(ControlGeneration::G7E, 0, 1, 2)->type, 0x5500);
  auto motion = make_motion_request(ControlGeneration::G7E, 2, 1, 200);
  // The wire order is not the argument order: 200 (C8 00) goes ahead of the 1 passed before it.
  EXPECT_EQ(motion->payload, (Bytes{0x02, 0x00, 0xC8, 0x00, 0x01}));
  EXPECT_EQ(make_led(ControlGeneration::G7E, 1, 10, 20, 30)->payload, (Bytes{1, 0, 10, 20, 30}));
  std::array<uint8_t, 10> l{}, rr{};
  EXPECT_EQ(make_adaptive_triggers(ControlGeneration::G7E, 0, 1, 2, 3, l, rr)->payload.size(), 25u);
  EXPECT_FALSE(make_rumble(ControlGeneration::G5, 0, 0, 0));
}

TEST(ControlCodec, DescribesClientMessages) {
  Bytes loss;
  put_u32le(loss, 0);
  put_u32le(loss, 50);
  put_u32le(loss, 1000);
  put_u64le(loss, 42);
  put_u32le(loss, 0);
  put_u32le(loss, 0);
  put_u32le(loss, 20);
  std::string j = describe_client_message(ControlGeneration::G6, {0x0201, loss}).text();
  EXPECT_NE(j.find("\"name\":\"loss_stats\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"last_good_frame\":42"), std::string::npos) << j;
  EXPECT_NE(j.find("\"constants_ok\":true"), std::string::npos) << j;
  // Byte 4 is the low byte of the second field, so 50 becomes 51; the message is still described,
  // with the mismatch flagged.
  loss[4] = 51;
  EXPECT_NE(describe_client_message(ControlGeneration::G6, {0x0201, loss}).text().find("\"constants_ok\":false"),
            std::string::npos);

  Bytes rfi;
  put_u64le(rfi, 10);
  put_u64le(rfi, 31);
  put_u64le(rfi, 0);
  j = describe_client_message(ControlGeneration::G7E, {0x0301, rfi}).text();
  EXPECT_NE(j.find("\"first\":10,\"last\":31"), std::string::npos) << j;

  // These fields are high byte first, unlike the two messages above: 01 02 is 258, and would be
  // 513 the other way round.
  Bytes fec = {0, 0, 0, 9, 0x01, 0x02, 0, 5, 0, 1, 0, 4, 0, 2, 0, 3, 0, 1, 20, 0, 1};
  j = describe_client_message(ControlGeneration::G7E, {0x5502, fec}).text();
  EXPECT_NE(j.find("\"frame\":9,\"highest_seq\":258,\"next_contiguous_seq\":5,\"missing\":1"), std::string::npos) << j;
  // The same number travels host to client as the LED message; from the client it is the status.
  EXPECT_NE(j.find("frame_fec_status"), std::string::npos);
}

// The length is high byte first and leaves itself out, while the magic is low byte first. A
// two-byte body gives length 6 and ten bytes in all.
Bytes wire(uint32_t magic, const Bytes& body) {
  Bytes w;
  put_u32be(w, static_cast<uint32_t>(4 + body.size()));
  put_u32le(w, magic);
  w.insert(w.end(), body.begin(), body.end());
  return w;
}

TEST(InputDecode, DecodesEveryPacketKind) {
  const HostVersion v{7, 1, 431, 0};
  struct Case {
    Bytes w;
    std::string expect;
  };
  // Byte order varies by field: mouse movement 01 F4 is 500, high byte first, but the key A0 00 is
  // 0x00a0, low byte first. Absolute positions carry the screen size less one, so 07 7F, which is
  // 1919, is reported as 1920.
  const std::vector<Case> cases = {
      {wire(7, {0x01, 0xF4, 0xFF, 0xFF}), "\"kind\":\"mouse_move\",\"dx\":500,\"dy\":-1"},
      {wire(5, {0, 10, 0, 20, 0, 0, 0x07, 0x7F, 0x04, 0x37}), "\"x\":10,\"y\":20,\"width\":1920,\"height\":1080"},
      {wire(8, {1}), "\"kind\":\"mouse_button\",\"action\":\"press\",\"button\":1"},
      {wire(9, {3}), "\"action\":\"release\",\"button\":3"},
      {wire(3, {0, 0xA0, 0x00, 0x01, 0, 0}),
       "\"kind\":\"keyboard\",\"action\":\"down\",\"flags\":0,\"key\":\"0x00a0\",\"modifiers\":\"0x01\""},
      {wire(10, {0, 120, 0, 120, 0, 0}), "\"kind\":\"scroll\",\"amount\":120,\"repeat_ok\":true"},
      {wire(0x55000001, {0xFF, 0x88}), "\"kind\":\"hscroll\",\"amount\":-120"},
      {wire(0x0D, {1, 0}), "\"kind\":\"input_start\",\"value\":1"},
      {wire(0x55000004, {2, 1, 0x08, 0x01, 0xFF, 0xFF, 0, 0}),
       "\"controller\":2,\"type\":1,\"capabilities\":\"0x0108\""},
  };
  for (const Case& c : cases) {
    std::string j = decode_input_packet(v, c.w.data(), c.w.size()).text();
    EXPECT_NE(j.find(c.expect), std::string::npos) << j;
  }
  Bytes pad;
  put_u16le(pad, 0x1A);
  put_u16le(pad, 1);
  put_u16le(pad, 0x3);
  put_u16le(pad, 0x14);
  // The buttons come in two halves: 0x1000 here is the low one and 0x0001 further down the high
  // one, together 0x00011000.
  put_u16le(pad, 0x1000);
  pad.push_back(200);
  pad.push_back(0);
  put_u16le(pad, static_cast<uint16_t>(-32768));
  put_u16le(pad, 5);
  put_u16le(pad, 0);
  put_u16le(pad, 32767);
  put_u16le(pad, 0x9C);
  put_u16le(pad, 0x0001);
  put_u16le(pad, 0x55);
  Bytes ctl = wire(0x0C, pad);
  std::string j = decode_input_packet(v, ctl.data(), ctl.size()).text();
  EXPECT_NE(j.find("\"controller\":1,\"active_mask\":\"0x0003\",\"buttons\":\"0x00011000\",\"left_trigger\":200"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"left_x\":-32768"), std::string::npos) << j;
  EXPECT_NE(j.find("\"constants_ok\":true"), std::string::npos) << j;
  // Major 4 hosts number the mouse move 6 and the wheel 9.
  Bytes old_move = wire(6, {0, 1, 0, 2});
  EXPECT_NE(decode_input_packet(HostVersion{4, 0, 0, 0}, old_move.data(), old_move.size()).text().find("mouse_move"),
            std::string::npos);
  Bytes bad = wire(7, {0, 1});
  // Byte 3 is the low byte of the length, so the packet claims 40 bytes where 6 follow.
  bad[3] = 40;  // length beyond the bytes
  EXPECT_NE(decode_input_packet(v, bad.data(), bad.size()).text().find("bad_length"), std::string::npos);
}

TEST(InputDecode, DecryptsPerHostGeneration) {
  const Bytes iv = input_iv_for(0x01020304);
  EXPECT_EQ(iv, (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::vector<Bytes> packets = {wire(7, {0, 5, 0, 6}), wire(3, {0, 0x41, 0, 0, 0, 0}),
                                      wire(0x55000004, {0, 1, 0, 0, 0, 0, 0, 0}), wire(8, {1})};
  for (HostVersion v : {HostVersion{7, 1, 431, 0}, HostVersion{7, 1, 403, 0}, HostVersion{6, 0, 0, 0}}) {
    SCOPED_TRACE(v.text());
    // One pair serves all four packets of a version, so any state the writer moves on must move
    // the same way in the reader.
    InputWriter writer(v, key(), iv);
    InputReader reader(v, key(), iv);
    for (const Bytes& p : packets) {
      auto sealed = writer.write(p);
      ASSERT_TRUE(sealed);
      // At 7.1.431 the writer leaves the packet as it is, so here the reader gets plain bytes.
      if (v.at_least(7, 1, 431)) {
        EXPECT_EQ(*sealed, p);
      }
      InputReader::Result r = reader.read(sealed->data(), sealed->size());
      ASSERT_TRUE(r.packet) << r.error;
      EXPECT_EQ(r.packet->text().find("unknown"), std::string::npos) << r.packet->text();
    }
  }
}

TEST(InputDecode, GcmIvRollsOnToTheLastCiphertextBlock) {
  const HostVersion v{7, 1, 403, 0};
  const Bytes iv = input_iv_for(9);
  InputWriter writer(v, key(), iv);
  Bytes first = *writer.write(wire(0x0C, Bytes(26, 1)));  // 30 bytes: the IV moves on
  Bytes second = *writer.write(wire(7, {0, 1, 0, 1}));
  // The length counts the 16-byte tag and the ciphertext, so 32 means at least 16 ciphertext
  // bytes, enough to supply a whole new IV.
  ASSERT_GE(get_u32be(first.data(), first.size(), 0), 32u);
  Bytes next_iv(first.end() - 16, first.end());
  // A sealed message is four bytes of length, the tag at 4 and the ciphertext at 20. What comes
  // out is the full packet, its own length field included.
  auto plain = gcm_decrypt(key(), next_iv.data(), 16, second.data() + 20, second.size() - 20, second.data() + 4);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, wire(7, {0, 1, 0, 1}));
  // A reader that missed the first message cannot read the second.
  InputReader late(v, key(), iv);
  EXPECT_FALSE(late.read(second.data(), second.size()).packet);
  // A short message (under 16 ciphertext bytes) leaves the IV where it was.
  InputWriter w2(v, key(), iv);
  // Nothing reads this message's bytes; it is written first so that the writer has had its chance
  // to move the IV before the second one.
  Bytes a = *w2.write(wire(8, {1}));
  Bytes b = *w2.write(wire(8, {2}));
  EXPECT_TRUE(gcm_decrypt(key(), iv.data(), 16, b.data() + 20, b.size() - 20, b.data() + 4));
  (void)a;
}

}  // namespace
}  // namespace standin
