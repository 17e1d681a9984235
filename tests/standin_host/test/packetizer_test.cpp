/*
 * Checks the datagrams of the video and audio packetizers by reading them at fixed byte offsets,
 * and plays the receiver: shards are zeroed, rebuilt through ReedSolomon and compared with what
 * was sent. For video, params sets up a packetizer, make_picture supplies the frame and by_block
 * sorts the packets by FEC block. A packetizer carries its counters from packet to packet, so the
 * expected sequence numbers and timestamps depend on the order of the calls. Sealing, encryption
 * and the loss patterns are checked on the same kinds of packets.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "audio_packetizer.h"
#include "loss_pattern.h"
#include "reed_solomon.h"
#include "video_packetizer.h"

namespace standin {
namespace {

// The start at 65530 leaves six packets, 65530 to 65535, before the 16-bit sequence number returns
// to 0, so a longer first frame crosses the wrap.
VideoParams params(HostVersion v, bool ext, int packet_size, int pct, int block_data = 0) {
  VideoParams p;
  p.version = v;
  p.rtp_extension = ext;
  p.packet_size = packet_size;
  p.fec_percent = pct;
  p.max_block_data = block_data;
  p.first_sequence = 65530;  // wraps inside the first frame
  return p;
}

// The map yields the blocks in ascending number, and push_back keeps the packetizer's order within
// each one. The tests rely on both: they count sequence numbers along the lists and use a position
// in a list as a shard index.
std::map<int, std::vector<VideoPacket>> by_block(const std::vector<VideoPacket>& packets) {
  std::map<int, std::vector<VideoPacket>> out;
  for (const VideoPacket& p : packets) out[p.block].push_back(p);
  return out;
}

// With the extension the RTP header takes 16 bytes and the video header the next 16, so payload
// starts at 32. The packet size of 1024 includes the video header, which leaves 1008 bytes of
// payload.
TEST(VideoPacketizer, HeadersFollowTheWireLayout) {
  const HostVersion v{7, 1, 431, 0};
  VideoPacketizer pk(params(v, true, 1024, 20, 4));
  Bytes picture = make_picture(Codec::H264, 1, true, 9000);
  std::vector<VideoPacket> packets = pk.packetize(1, true, picture);
  auto blocks = by_block(packets);
  ASSERT_EQ(blocks.size(), 3u);  // 9008 bytes in 1008-byte payloads: 9 packets in three blocks
  uint32_t stream_index = 0;
  uint16_t seq = 65530;
  for (auto& [b, list] : blocks) {
    int data = list.front().data_shards;
    int parity = list.front().parity_shards;
    // The parity count rounds up: 4 data shards at 20 percent give (80 + 99) / 100 = 1, where
    // plain division would give none.
    EXPECT_EQ(parity, (data * list.front().fec_percent + 99) / 100);
    ASSERT_EQ(static_cast<int>(list.size()), data + parity);
    for (const VideoPacket& p : list) {
      const Bytes& d = p.bytes;
      SCOPED_TRACE("block " + std::to_string(b) + " shard " + std::to_string(p.shard));
      EXPECT_EQ(d[0], 0x90);
      // One sequence runs through data and parity packets and on across the blocks; seq is 16 bits
      // wide so that it wraps together with the header field.
      EXPECT_EQ(get_u16be(d.data(), d.size(), 2), seq++);
      EXPECT_EQ(get_u32le(d.data(), d.size(), 16 + 4), 1u);
      uint8_t blocks_byte = d[16 + 11];
      // Bits 4 and 5 hold this packet's block and bits 6 and 7 the last block of the frame, which
      // is 2 for three blocks.
      EXPECT_EQ((blocks_byte >> 4) & 3, b);
      EXPECT_EQ(blocks_byte >> 6, 2);
      uint32_t fec = get_u32le(d.data(), d.size(), 16 + 12);
      // The FEC word packs the data shard count in its top 10 bits, the shard index in the next 10
      // and the percentage in 8 bits from bit 4 up.
      EXPECT_EQ(static_cast<int>(fec >> 22), data);
      EXPECT_EQ(static_cast<int>((fec >> 12) & 0x3FF), p.shard);
      EXPECT_EQ(static_cast<int>((fec >> 4) & 0xFF), p.fec_percent);
      if (p.parity) {
        EXPECT_EQ(d.size(), 1024u + 16u);
        continue;
      }
      EXPECT_EQ(d.size(), 16u + 1024u);
      // The stream index sits in the upper 24 bits of its word. It counts data packets only and
      // does not restart with a block, which is why parity packets leave the loop before this
      // line.
      EXPECT_EQ(get_u32le(d.data(), d.size(), 16) >> 8, stream_index++);
      uint8_t flags = d[16 + 8];
      EXPECT_EQ(flags & 0x01, 0x01);
      // 0x04 marks the first data shard and 0x02 the last one of each block, not of the frame, so
      // a block with a single data packet carries both.
      EXPECT_EQ((flags & 0x04) != 0, p.shard == 0);
      EXPECT_EQ((flags & 0x02) != 0, p.shard == data - 1);
      EXPECT_EQ(d[16 + 10], 0x10);
    }
  }
  // The frame header: 8 bytes on this host, key frame type, the bytes in the last packet.
  const Bytes& first = blocks[0].front().bytes;
  EXPECT_EQ(first[32], 1);
  EXPECT_EQ(first[32 + 3], 2);
  // The length counts the frame header too: 9008 bytes less eight full payloads of 1008, or 8064,
  // leave 944.
  EXPECT_EQ(get_u16le(first.data(), first.size(), 32 + 4), (9000 + 8) - 8 * 1008);
  // Hosts before multi-block FEC get the whole frame in one block.
  VideoPacketizer old(params(HostVersion{7, 1, 403, 0}, true, 1024, 20, 4));
  // The block limit of 4 is still passed in, yet this host version puts all nine data packets in
  // block 0, with 0 as the last block too.
  auto one = by_block(old.packetize(1, false, picture));
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].front().bytes[16 + 11], 0);
}

// What a receiver does to a data packet it rebuilt: the RTP header, frame index and block byte
// come from the packets it did receive.
void rewrite_rebuilt(Bytes& r, const Bytes& received, size_t H, uint16_t seq, uint32_t frame, uint8_t blocks_byte) {
  r[0] = received[0];
  r[2] = static_cast<uint8_t>(seq >> 8);
  r[3] = static_cast<uint8_t>(seq);
  // These eight bytes are the RTP timestamp and SSRC. Any surviving packet can supply them only
  // because they are the same throughout the frame.
  std::copy(received.begin() + 4, received.begin() + 12, r.begin() + 4);
  for (int i = 0; i < 4; ++i) r[H + 4 + i] = static_cast<uint8_t>(frame >> (8 * i));
  r[H + 11] = blocks_byte;
}

// One drop list serves blocks of different sizes, so an index past the end of a block loses
// nothing there. That is why an unrecoverable case can still contain blocks that can be repaired.
struct RepairCase {
  bool ext;
  int block_data;
  int pct;
  std::vector<int> drop;  // shard indices dropped in every block
  bool recoverable;
};

// Whether a block survives depends on its parity count: five data shards at 40 percent get (200 +
// 99) / 100 = 2 parity shards, so losing 0 and 4 is repaired and losing 1, 2 and 3 is not.
TEST(VideoPacketizer, ParityRebuildsDroppedDataPackets) {
  const std::vector<RepairCase> cases = {
      {true, 0, 20, {1}, true},        {false, 0, 20, {0}, true},        {true, 5, 40, {0, 4}, true},
      {true, 5, 40, {1, 2, 3}, false}, {false, 3, 100, {0, 1, 2}, true}, {true, 0, 20, {0, 1, 2, 3}, false},
  };
  const HostVersion v{7, 1, 431, 0};
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(std::string(c.ext ? "ext" : "plain") + " block " + std::to_string(c.block_data) + " pct " +
                 std::to_string(c.pct));
    VideoPacketizer pk(params(v, c.ext, 512, c.pct, c.block_data));
    const size_t H = pk.header_length();
    Bytes picture = make_picture(Codec::HEVC, 3, true, 4000);
    auto blocks = by_block(pk.packetize(3, true, picture));
    for (auto& [b, list] : blocks) {
      const int data = list.front().data_shards, parity = list.front().parity_shards;
      std::vector<Bytes> shards;
      std::vector<bool> present;
      for (const VideoPacket& p : list) {
        Bytes s = p.bytes;
        // Reed-Solomon needs shards of equal length, so each datagram is padded with zeros. The
        // shard begins at the RTP header, which is why the rebuilt bytes below include headers and
        // are indexed from H.
        s.resize(pk.shard_size(), 0);
        bool dropped = std::find(c.drop.begin(), c.drop.end(), p.shard) != c.drop.end() && p.shard < data + parity;
        if (dropped) std::fill(s.begin(), s.end(), 0);
        shards.push_back(std::move(s));
        present.push_back(!dropped);
      }
      int missing = static_cast<int>(std::count(present.begin(), present.end(), false));
      auto rs = ReedSolomon::cauchy(data, parity);
      ASSERT_TRUE(rs);
      bool ok = rs->reconstruct(shards, present);
      EXPECT_EQ(ok, missing <= parity);
      // Only blocks that lost too much are skipped; the other blocks of an unrecoverable case go
      // through the full comparison.
      if (!c.recoverable && missing > parity) continue;
      ASSERT_TRUE(ok);
      // This cannot stay null: at this point no more than parity shards are missing, so at least
      // as many as the data count are present.
      const VideoPacket* received = nullptr;
      for (size_t i = 0; i < list.size(); ++i)
        if (present[i]) {
          received = &list[i];
          break;
        }
      for (int k = 0; k < data; ++k) {
        if (present[k]) continue;
        Bytes r = shards[k];
        const Bytes& original = list[k].bytes;
        // The flags are read before the header is rewritten, so they show what the parity
        // arithmetic itself restored. A receiver takes no flags from other packets and depends on
        // these.
        uint8_t flags = r[H + 8];
        EXPECT_LT(flags, 8);
        EXPECT_EQ((flags & 0x04) != 0, k == 0);
        EXPECT_EQ((flags & 0x02) != 0, k == data - 1);
        EXPECT_EQ(flags & 0x01, 0x01);
        rewrite_rebuilt(r, received->bytes, H, list[k].sequence, 3, received->bytes[H + 11]);
        // Cuts off the padding added to reach the shard size; otherwise the comparison would fail
        // on length alone.
        r.resize(H + 512);
        // The payload type and the FEC info of a rebuilt packet are never read again; they carry
        // parity arithmetic over the parity packets' own headers.
        r[1] = original[1];
        std::copy(original.begin() + H + 12, original.begin() + H + 16, r.begin() + H + 12);
        EXPECT_EQ(r, original) << "shard " << k << " of block " << b;
      }
    }
  }
}

TEST(VideoPacketizer, DataPacketsCarryTheFrameInOrder) {
  for (Codec codec : {Codec::H264, Codec::HEVC, Codec::AV1}) {
    for (HostVersion v : {HostVersion{7, 1, 431, -1}, HostVersion{7, 1, 403, 0}, HostVersion{7, 1, 330, 0}}) {
      SCOPED_TRACE(std::string(codec_name(codec)) + " " + v.text());
      VideoPacketizer pk(params(v, true, 1024, 20, 3));
      // Both frames go through the same packetizer, a large key frame first and then a delta frame
      // that fits in one packet.
      for (uint32_t frame : {1u, 2u}) {
        Bytes picture = make_picture(codec, frame, frame == 1, frame == 1 ? 7000 : 900);
        Bytes joined;
        size_t header = static_cast<size_t>(frame_header_length(v, true));
        uint16_t last_len = 0;
        bool first = true;
        for (const VideoPacket& p : pk.packetize(frame, frame == 1, picture)) {
          if (p.parity) continue;
          size_t from = 32;
          if (first) {
            EXPECT_EQ(p.bytes[32 + 3], frame == 1 ? 2 : 1);
            last_len = get_u16le(p.bytes.data(), p.bytes.size(), 32 + 4);
            from += header;
            first = false;
          }
          joined.insert(joined.end(), p.bytes.begin() + from, p.bytes.end());
        }
        // The last payload is filled up with zeros, so they are stripped from the end. This works
        // only for a picture that does not itself end in a zero byte.
        Bytes trimmed = joined;
        while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
        EXPECT_EQ(trimmed, picture);
        // Subtracting 1 before the remainder and adding it after makes a full last packet count as
        // 1008 instead of 0. With an 8-byte header and 7000 bytes, 7007 % 1008 + 1 = 960.
        EXPECT_EQ((header + picture.size() - 1) % 1008 + 1, last_len);
      }
    }
  }
  Bytes h264_key = make_picture(Codec::H264, 1, true, 100);
  EXPECT_EQ(Bytes(h264_key.begin(), h264_key.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));
  // Zeros only in the three start codes and the SPS's constraint byte.
  EXPECT_EQ(std::count(h264_key.begin(), h264_key.end(), 0), 10);
}

// Without the extension the RTP header is 12 bytes, so the extra flags lie at 12 + 9 and the
// payload starts at 12 + 16 = 28.
TEST(VideoPacketizer, WithoutItsFrameHeaderThePictureStartsThePayloadAndExtraFlagsAreCarried) {
  VideoParams p = params(HostVersion{7, 1, 450, 0}, false, 1024, 20);
  p.frame_header = false;
  VideoPacketizer pk(p);
  Bytes picture = make_picture(Codec::H264, 1, true, 2000);  // two data packets
  int data = 0;
  for (const VideoPacket& v : pk.packetize(1, true, picture, 0x01)) {
    if (v.parity) continue;
    EXPECT_EQ(v.bytes[12 + 9], 0x01);
    if (data++ == 0) {
      EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + 1008, v.bytes.begin() + 28));
    }
  }
  EXPECT_EQ(data, 2);
  // By default the data packets carry no extra flags.
  for (const VideoPacket& v : pk.packetize(2, false, picture)) {
    if (!v.parity) {
      EXPECT_EQ(v.bytes[12 + 9], 0);
    }
  }
}

// A small frame fits in one data packet, for which 20 percent would give one parity packet. The
// minimum of 2 is met by raising the advertised percentage to 200, so a receiver that derives the
// count from the header also arrives at (200 + 99) / 100 = 2.
TEST(VideoPacketizer, ParityCountRespectsTheClientsMinimum) {
  VideoParams p = params(HostVersion{7, 1, 431, -1}, true, 1024, 20);
  p.min_parity = 2;
  VideoPacketizer pk(p);
  auto packets = pk.packetize(1, false, make_picture(Codec::H264, 1, false, 200));
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].fec_percent, 200);
  EXPECT_EQ((1 * packets[0].fec_percent + 99) / 100, 2);
}

// A sealed datagram is the 12-byte IV, the frame number as 4 little-endian bytes, the 16-byte tag
// and the ciphertext from byte 32 on. The same plaintext is sealed twice because GCM must not
// repeat an IV under one key.
TEST(VideoSealer, SealsWhatTheClientOpens) {
  Key16 key{};
  key[3] = 9;
  VideoSealer sealer(key);
  Bytes datagram(100, 0x5A);
  Bytes a = *sealer.seal(datagram, 77), b = *sealer.seal(datagram, 78);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));  // fresh IVs
  EXPECT_EQ(get_u32le(a.data(), a.size(), 12), 77u);
  auto plain = gcm_decrypt(key, a.data(), 12, a.data() + 32, a.size() - 32, a.data() + 16);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, datagram);
}

TEST(LossPattern, DropsWhatItNames) {
  VideoPacketizer pk(params(HostVersion{7, 1, 431, 0}, true, 512, 50, 4));
  std::vector<VideoPacket> packets = pk.packetize(5, false, make_picture(Codec::H264, 5, false, 3000));
  auto count = [&](const LossPattern& l, auto pred) {
    int n = 0;
    for (const VideoPacket& p : packets) n += l.drops(p) && pred(p);
    return n;
  };
  auto all = [](const VideoPacket&) { return true; };
  // The data index names a shard within each block, so dropping one index costs the frame as many
  // packets as it has blocks.
  const int blocks = packets.back().last_block + 1;
  LossPattern drop;
  drop.video = LossPattern::Video::DropData;
  drop.data_index = 1;
  EXPECT_EQ(count(drop, all), blocks);
  EXPECT_EQ(count(drop, [](const VideoPacket& p) { return p.parity; }), 0);
  // The same pattern object is changed step by step: the packets belong to frame 5, so a start at
  // frame 6 spares them all.
  drop.from_frame = 6;
  EXPECT_EQ(count(drop, all), 0);
  drop.from_frame = 1;
  drop.every = 2;  // frames 1, 3, 5
  EXPECT_EQ(count(drop, all), blocks);

  LossPattern beyond;
  beyond.video = LossPattern::Video::BeyondParity;
  std::map<int, int> lost, parity;
  for (const VideoPacket& p : packets) {
    lost[p.block] += beyond.drops(p);
    parity[p.block] = p.parity_shards;
  }
  // One loss more than the parity count is the smallest that makes a block impossible to rebuild.
  for (auto& [b, n] : lost) EXPECT_EQ(n, parity[b] + 1) << b;

  LossPattern none_complete;
  none_complete.video = LossPattern::Video::NoFrame;
  // Losing all parity along with the last data shard leaves a gap that nothing can fill, although
  // the other data packets arrive.
  for (const VideoPacket& p : packets) EXPECT_EQ(none_complete.drops(p), p.parity || p.shard == p.data_shards - 1);
  LossPattern audio;
  audio.audio_index = 2;
  EXPECT_TRUE(audio.drops_audio(2, false));
  EXPECT_FALSE(audio.drops_audio(2, true));
  int k = 0;
  EXPECT_FALSE(parse_video_loss("drop-data:x", &k));
  EXPECT_EQ(parse_video_loss("drop-data:3", &k), LossPattern::Video::DropData);
  EXPECT_EQ(k, 3);
}

TEST(AudioPacketizer, BlocksOfFourWithTwoParityPackets) {
  AudioParams p;
  p.duration_ms = 5;
  p.opus_bytes = 50;
  p.first_sequence = 65534;  // rounded down to 65532: the second block wraps to 0
  AudioPacketizer pk(p);
  std::vector<AudioPacket> first = pk.next_block();
  std::vector<AudioPacket> second = pk.next_block();
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0].sequence, 65532);
  EXPECT_EQ(second[0].sequence, 0);
  for (int i = 0; i < 4; ++i) {
    const Bytes& d = second[i].bytes;
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1], 97);
    // Timestamps advance by the packet duration, so the second block, starting at packet 4,
    // carries 20, 25, 30 and 35.
    EXPECT_EQ(get_u32be(d.data(), d.size(), 4), static_cast<uint32_t>((4 + i) * 5));
    EXPECT_EQ(d.size(), 12u + 50u);
    // The Opus TOC byte: configuration 29 is 5 ms fullband CELT, matching the duration above, and
    // the bit worth 4 means stereo.
    EXPECT_EQ(d[12], (29 << 3) | 4);
  }
  for (int k = 0; k < 2; ++k) {
    const Bytes& f = second[4 + k].bytes;
    // A parity packet has its own payload type and a 12-byte FEC header after the RTP header:
    // shard index, payload type of the data, then the block's first sequence number, first
    // timestamp and SSRC. The parity bytes follow at 24.
    EXPECT_EQ(f[1], 127);
    EXPECT_EQ(f[12], k);
    EXPECT_EQ(f[13], 97);
    EXPECT_EQ(get_u16be(f.data(), f.size(), 14), 0);
    EXPECT_EQ(get_u32be(f.data(), f.size(), 16), 20u);
    EXPECT_EQ(get_u32be(f.data(), f.size(), 20), p.ssrc);
    EXPECT_EQ(f.size(), 24u + 50u);
  }
  // Two lost data packets come back from the two parity shards under the fixed rows.
  auto rs = ReedSolomon::with_rows(4, 2, audio_parity_rows());
  std::vector<Bytes> shards;
  // Audio parity covers only the Opus payload, unlike the video shards, so the headers are cut
  // off: 12 bytes from data packets and 24 from parity packets.
  for (int i = 0; i < 4; ++i) shards.emplace_back(second[i].bytes.begin() + 12, second[i].bytes.end());
  for (int k = 0; k < 2; ++k) shards.emplace_back(second[4 + k].bytes.begin() + 24, second[4 + k].bytes.end());
  std::vector<Bytes> want = shards;
  shards[0].assign(50, 0);
  shards[3].assign(50, 0);
  ASSERT_TRUE(rs->reconstruct(shards, {false, true, true, false, true, true}));
  EXPECT_EQ(shards[0], want[0]);
  EXPECT_EQ(shards[3], want[3]);

  AudioParams off = p;
  off.fec = false;
  EXPECT_EQ(AudioPacketizer(off).next_block().size(), 4u);
}

// Leaving out parity affects just the one call and does not disturb the numbering: the second
// block still starts at sequence 4 and has its two parity packets again.
TEST(AudioPacketizer, StartsAtTheChosenTimestampAndDropsParityForOneBlockOnRequest) {
  AudioParams p;
  p.duration_ms = 10;
  p.first_timestamp = 0xFFFFFFF0u;  // the clock wraps inside the second block
  AudioPacketizer pk(p);
  std::vector<AudioPacket> first = pk.next_block(false);
  std::vector<AudioPacket> second = pk.next_block();
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(get_u32be(first[0].bytes.data(), first[0].bytes.size(), 4), 0xFFFFFFF0u);
  EXPECT_EQ(first[3].timestamp, 0xFFFFFFF0u + 30u);
  EXPECT_EQ(second[0].sequence, 4);
  // 0xFFFFFFF0 lies 16 below 2^32, so the seventh packet, 60 ms on, reads 60 - 16 = 44.
  EXPECT_EQ(second[2].timestamp, 44u);  // 0xFFFFFFF0 + 60, past the wrap
  EXPECT_EQ(get_u32be(second[2].bytes.data(), second[2].bytes.size(), 4), 44u);
  // Parity packets tell their block's first timestamp, in the header and after it.
  EXPECT_EQ(second[5].timestamp, 0xFFFFFFF0u + 40u);
  EXPECT_EQ(get_u32be(second[5].bytes.data(), second[5].bytes.size(), 16), 0xFFFFFFF0u + 40u);
}

// The IV is the 32-bit sum of key id and sequence number in big-endian order, followed by twelve
// zero bytes. With this key id, sequence 2 gives a sum of 0, so the addition has to be done in 32
// bits.
TEST(AudioPacketizer, EncryptsEachPacketUnderItsOwnIv) {
  AudioParams p;
  p.encrypt = true;
  p.key_id = 0xFFFFFFFEu;  // key id + sequence wraps modulo 2^32
  for (int i = 0; i < 16; ++i) p.key[i] = static_cast<uint8_t>(i);
  p.opus_bytes = 40;
  AudioPacketizer pk(p);
  std::vector<AudioPacket> block = pk.next_block();
  std::set<size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    const Bytes& d = block[i].bytes;
    sizes.insert(d.size());
    uint8_t iv[16] = {0};
    uint32_t v = p.key_id + block[i].sequence;
    for (int k = 0; k < 4; ++k) iv[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    auto plain = cbc_decrypt_padded(p.key, iv, d.data() + 12, d.size() - 12);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, make_opus_packet(5, block[i].sequence, 40));
  }
  EXPECT_EQ(sizes.size(), 1u);  // one shard size for the whole block
  // CBC padding fills the 40 Opus bytes up to the next multiple of 16, which is 48.
  EXPECT_EQ(*sizes.begin(), 12u + 48u);
}

}  // namespace
}  // namespace standin
