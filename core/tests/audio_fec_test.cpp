// The audio FEC queue on its own: repair of every loss pattern the parity covers, order, fast
// recovery and its patience, the host rules that turn FEC off, and the version gate.
#include "audio_fec.h"
#include "audio_packetizer.h"
#include "connection.h"
#include "test_support.h"

#include <base/byte_order.h>
#include <base/clock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using standin::AudioPacket;
using standin::AudioPacketizer;

constexpr int kOpusBytes = 40;

// The stand-in host's audio, 5 ms packets of 40 bytes from a timestamp that is not 0.
standin::AudioParams host_params() {
  standin::AudioParams params;
  params.duration_ms = 5;
  params.opus_bytes = kOpusBytes;
  params.first_timestamp = 1000;
  return params;
}

// A packet as the receive thread hands it to the FEC queue: sequence, timestamp and SSRC in host
// order.
Bytes to_host_order(const Bytes& datagram) {
  Bytes b = datagram;
  if (b.size() < 12) return b;
  const uint16_t sequence = base::load_be16(b.data() + 2);
  const uint32_t timestamp = base::load_be32(b.data() + 4);
  const uint32_t ssrc = base::load_be32(b.data() + 8);
  std::memcpy(b.data() + 2, &sequence, 2);
  std::memcpy(b.data() + 4, &timestamp, 4);
  std::memcpy(b.data() + 8, &ssrc, 4);
  return b;
}

// One packet handed out by the queue: whole (host byte order) or lost.
struct Out {
  bool lost = false;
  Bytes bytes;
  uint16_t sequence() const { return lost ? 0 : static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)); }
};

class AudioFecTest : public CoreTest {
 protected:
  void TearDown() override {
    if (initialised_) core_rtp_audio_queue_cleanup(&q_);
    CoreTest::TearDown();
  }
  void init() {
    core_rtp_audio_queue_init(&q_, &version_, &durationMs_);
    initialised_ = true;
  }

  // What the receive thread does with one datagram: 4 hands it on, 2 drains the ready packets.
  int feed(const Bytes& datagram) {
    Bytes packet = to_host_order(datagram);
    int rc = core_rtp_audio_queue_add_packet_at(&q_, packet.data(), static_cast<int>(packet.size()), clock_.now_us());
    if (rc == CORE_AUDIO_QUEUE_HAND_ON) {
      out_.push_back(Out{false, packet});
    } else if (rc == CORE_AUDIO_QUEUE_READY) {
      int length = -1;
      uint8_t entry[CORE_AUDIO_MAX_PACKET];
      while (core_rtp_audio_queue_next_packet(&q_, entry, &length)) {
        out_.push_back(length == 0 ? Out{true, {}} : Out{false, Bytes(entry, entry + length)});
      }
    }
    return rc;
  }
  void feed_all(const std::vector<AudioPacket>& packets) {
    for (const AudioPacket& p : packets) feed(p.bytes);
  }
  // The first block a queue sees only sets it up; this one is thrown away.
  void synchronise(AudioPacketizer& packetizer) {
    feed_all(packetizer.next_block());
    ASSERT_TRUE(out_.empty());
  }

  base::ManualClock clock_;
  CORE_HOST_VERSION version_{7, 1, 431, 0};
  int32_t durationMs_ = 5;  // the length of one packet, as the RTSP handshake names it
  CORE_RTP_AUDIO_QUEUE q_{};
  bool initialised_ = false;
  std::vector<Out> out_;
};

TEST_F(AudioFecTest, EveryLossOfUpToTwoShardsIsRepairedAndHandedOutInOrder) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  // Every set of at most two of the six shards of a block, each on a block of its own.
  std::vector<std::set<int>> patterns{{}};
  for (int a = 0; a < 6; ++a) {
    patterns.push_back({a});
    for (int b = a + 1; b < 6; ++b) patterns.push_back({a, b});
  }
  std::vector<AudioPacket> expected;
  for (const std::set<int>& lost : patterns) {
    for (const AudioPacket& p : packetizer.next_block()) {
      const int shard = p.parity ? 4 + p.index : p.index;
      if (!p.parity) expected.push_back(p);
      if (lost.count(shard) == 0) feed(p.bytes);
    }
  }
  // The last block is handed out once it is complete; nothing waits for a later block.
  ASSERT_EQ(out_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_FALSE(out_[i].lost);
    // Rebuilt packets carry the header the host's own packet had: 0x80, payload type,
    // sequence, timestamp from the block's base, SSRC.
    EXPECT_EQ(out_[i].bytes, to_host_order(expected[i].bytes));
  }
  EXPECT_FALSE(CoreLog::contains("Unable to recover"));
}

TEST_F(AudioFecTest, ABlockMissingPacketTwoIsRebuiltFromOneShard) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  auto block = packetizer.next_block();
  EXPECT_EQ(feed(block[0].bytes), CORE_AUDIO_QUEUE_HAND_ON);
  EXPECT_EQ(feed(block[1].bytes), CORE_AUDIO_QUEUE_HAND_ON);
  EXPECT_EQ(feed(block[3].bytes), CORE_AUDIO_QUEUE_NONE);
  EXPECT_EQ(feed(block[5].bytes), CORE_AUDIO_QUEUE_READY);
  ASSERT_EQ(out_.size(), 4u);
  const Bytes rebuilt = out_[2].bytes;
  uint16_t sequence;
  uint32_t timestamp;
  std::memcpy(&sequence, rebuilt.data() + 2, 2);
  std::memcpy(&timestamp, rebuilt.data() + 4, 4);
  EXPECT_EQ(sequence, block[0].sequence + 2);
  EXPECT_EQ(timestamp, block[0].timestamp + 2 * 5);
  EXPECT_EQ(Bytes(rebuilt.begin() + 12, rebuilt.end()), standin::make_opus_packet(5, block[2].sequence, kOpusBytes));
  EXPECT_EQ(out_[3].sequence(), block[3].sequence);
  // The block is done: its second shard and a late copy of packet 2 change nothing.
  EXPECT_EQ(feed(block[4].bytes), CORE_AUDIO_QUEUE_NONE);
  EXPECT_EQ(feed(block[2].bytes), CORE_AUDIO_QUEUE_NONE);
  EXPECT_EQ(out_.size(), 4u);
}

TEST_F(AudioFecTest, PacketsShuffledWithinABlockComeOutInOrderAndDuplicatesOnce) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  const std::vector<std::vector<int>> orders{
      {2, 0, 1, 3, 4, 5}, {3, 2, 1, 0, 5, 4}, {4, 1, 3, 3, 0, 2}, {5, 4, 3, 2, 1, 0}, {1, 1, 0, 0, 2, 3}};
  std::vector<uint16_t> expected;
  for (const auto& order : orders) {
    auto block = packetizer.next_block();
    for (int i = 0; i < 4; ++i) expected.push_back(block[i].sequence);
    for (int index : order) feed(block[index].bytes);
  }
  // The last block's packets can wait for the next datagram; one more block flushes them.
  auto next = packetizer.next_block();
  feed(next[0].bytes);
  expected.push_back(next[0].sequence);
  std::vector<uint16_t> got;
  for (const Out& o : out_) {
    ASSERT_FALSE(o.lost);
    got.push_back(o.sequence());
  }
  EXPECT_EQ(got, expected);
}

TEST_F(AudioFecTest, SequenceNumbersWrapWithoutAGap) {
  init();
  standin::AudioParams params = host_params();
  params.first_sequence = 65524;
  AudioPacketizer packetizer{params};
  synchronise(packetizer);
  std::vector<uint16_t> expected;
  for (int b = 0; b < 5; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      if (!p.parity) expected.push_back(p.sequence);
      if (p.index != b % 4 || p.parity) feed(p.bytes);  // one data packet lost per block
    }
  }
  std::vector<uint16_t> got;
  for (const Out& o : out_) got.push_back(o.sequence());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(expected.front(), 65528);
  EXPECT_EQ(expected.back(), 11);
}

TEST_F(AudioFecTest, InFastRecoveryAnIncompleteBlockIsGivenUpAsSoonAsTheNextBegins) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  auto block = packetizer.next_block();
  auto next = packetizer.next_block();
  feed(block[0].bytes);
  feed(block[1].bytes);
  EXPECT_EQ(feed(next[1].bytes), CORE_AUDIO_QUEUE_READY);
  ASSERT_EQ(out_.size(), 4u);
  EXPECT_EQ(out_[0].sequence(), block[0].sequence);
  EXPECT_EQ(out_[1].sequence(), block[1].sequence);
  EXPECT_TRUE(out_[2].lost);
  EXPECT_TRUE(out_[3].lost);
  const unsigned base = block[0].sequence;
  char line[160];
  std::snprintf(line, sizeof(line), "Unable to recover audio data block %u to %u (2+0=2 received < 4 needed)\n", base,
                base + 3);
  EXPECT_TRUE(CoreLog::contains(line)) << line;
  // The next block goes on normally.
  feed(next[0].bytes);
  feed(next[2].bytes);
  feed(next[3].bytes);
  ASSERT_EQ(out_.size(), 8u);
  EXPECT_EQ(out_[7].sequence(), next[3].sequence);
}

TEST_F(AudioFecTest, AfterALatePacketAnIncompleteHeadGetsTenMillisecondsAndTwentyMicroseconds) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  auto a = packetizer.next_block();
  feed_all(a);  // handed out; the queue now waits for the next block
  // A copy of a packet of the block already passed: the host does reorder, so the queue
  // leaves fast recovery mode.
  EXPECT_EQ(feed(a[1].bytes), CORE_AUDIO_QUEUE_NONE);
  char line[160];
  std::snprintf(line, sizeof(line), "Leaving fast audio recovery mode after OOS audio data (%u < %u)\n",
                unsigned(a[1].sequence), unsigned(a[0].sequence + 4));
  EXPECT_TRUE(CoreLog::contains(line)) << line;
  EXPECT_TRUE(q_.receivedOosData);

  auto b = packetizer.next_block();
  auto c = packetizer.next_block();
  out_.clear();
  feed(b[0].bytes);
  feed(b[1].bytes);
  ASSERT_EQ(out_.size(), 2u);
  // The head block is young: a packet of the next block does not give it up.
  EXPECT_EQ(feed(c[0].bytes), CORE_AUDIO_QUEUE_NONE);
  clock_.advance_us(10020);  // b's block is exactly at the limit: still waiting
  EXPECT_EQ(feed(c[1].bytes), CORE_AUDIO_QUEUE_NONE);
  EXPECT_EQ(out_.size(), 2u);
  // Past 10,020 microseconds it is.
  clock_.advance_us(1);
  EXPECT_EQ(feed(c[2].bytes), CORE_AUDIO_QUEUE_READY);
  ASSERT_EQ(out_.size(), 7u);  // b0 b1, two lost, then c0 c1 c2
  EXPECT_TRUE(out_[2].lost);
  EXPECT_TRUE(out_[3].lost);
  EXPECT_EQ(out_[6].sequence(), c[2].sequence);
  // Each block is aged from its own first packet: c's came 10,021 microseconds ago, so the
  // first packet of the next block gives up c's last one at once.
  auto d = packetizer.next_block();
  EXPECT_EQ(feed(d[0].bytes), CORE_AUDIO_QUEUE_READY);
  ASSERT_EQ(out_.size(), 9u);
  EXPECT_TRUE(out_[7].lost);
  EXPECT_EQ(out_[8].sequence(), d[0].sequence);
  // d's block has just begun: it is waited for until it too is past the limit.
  auto e = packetizer.next_block();
  EXPECT_EQ(feed(e[0].bytes), CORE_AUDIO_QUEUE_NONE);
  clock_.advance_us(10021);
  EXPECT_EQ(feed(e[1].bytes), CORE_AUDIO_QUEUE_READY);
  ASSERT_EQ(out_.size(), 14u);  // d1..d3 lost, then e0 e1
  EXPECT_TRUE(out_[9].lost && out_[10].lost && out_[11].lost);
  EXPECT_EQ(out_[13].sequence(), e[1].sequence);
}

TEST_F(AudioFecTest, ReorderingAcrossBlocksIsToleratedOnceTheHostWasSeenToReorder) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  auto a = packetizer.next_block();
  feed_all(a);
  feed(a[2].bytes);  // late copy: out of fast recovery
  out_.clear();
  // Each block's last data packet comes after the first packet of the next block.
  std::vector<uint16_t> expected;
  std::vector<AudioPacket> held;
  for (int b = 0; b < 6; ++b) {
    auto block = packetizer.next_block();
    for (int i = 0; i < 4; ++i) expected.push_back(block[i].sequence);
    // The clock stands still, so the held blocks stay young: nothing is given up.
    feed(block[0].bytes);
    for (const AudioPacket& p : held) feed(p.bytes);
    held.clear();
    feed(block[1].bytes);
    feed(block[2].bytes);
    held.push_back(block[3]);
  }
  for (const AudioPacket& p : held) feed(p.bytes);
  std::vector<uint16_t> got;
  for (const Out& o : out_) {
    ASSERT_FALSE(o.lost);
    got.push_back(o.sequence());
  }
  EXPECT_EQ(got, expected);
}

TEST_F(AudioFecTest, AHostThatBreaksTheBlockRulesLosesFecForTheRestOfTheConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Bytes (*breaker)(AudioPacketizer&);
  };
  const Case cases[] = {
      {"FEC base sequence 0x0102",
       {"Invalid FEC block base sequence number (got 258, expected 256)\n"},
       [](AudioPacketizer& p) {
         Bytes fec = p.next_block()[4].bytes;
         fec[14] = 0x01;
         fec[15] = 0x02;
         return fec;
       }},
      {"shard of another size",
       {"Audio block size mismatch (got 41, expected 40)\n"},
       [](AudioPacketizer& p) {
         Bytes data = p.next_block()[1].bytes;
         data.push_back(0);
         return data;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_rtp_audio_queue_init(&q_, &version_, &durationMs_);
    initialised_ = true;
    CoreLog::take();
    out_.clear();
    AudioPacketizer packetizer{host_params()};
    synchronise(packetizer);
    AudioPacketizer twin{host_params()};
    twin.next_block();
    auto block = packetizer.next_block();
    feed(block[0].bytes);  // a block of 40-byte shards is open
    Bytes broken = c.breaker(twin);
    EXPECT_EQ(feed(broken), CORE_AUDIO_QUEUE_NONE);
    for (const std::string& line : c.lines) EXPECT_TRUE(CoreLog::contains(line)) << line;
    EXPECT_TRUE(
        CoreLog::contains("Audio FEC has been disabled due to an incompatibility with your host's old software!\n"));
    EXPECT_TRUE(q_.fecDisabled);
    // From now on data packets pass as they come and parity packets are dropped.
    auto later = packetizer.next_block();
    EXPECT_EQ(feed(later[2].bytes), CORE_AUDIO_QUEUE_HAND_ON);
    EXPECT_EQ(feed(later[0].bytes), CORE_AUDIO_QUEUE_HAND_ON);
    EXPECT_EQ(feed(later[4].bytes), CORE_AUDIO_QUEUE_NONE);
    core_rtp_audio_queue_cleanup(&q_);
    initialised_ = false;
  }
}

TEST_F(AudioFecTest, MalformedPacketsAreLoggedAndDropped) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  auto block = packetizer.next_block();
  struct Case {
    Bytes packet;
    const char* line;
  };
  Bytes wrongType = block[0].bytes;
  wrongType[1] = 96;
  Bytes marker = block[0].bytes;
  marker[1] = 97 | 0x80;
  Bytes shortFec(block[4].bytes.begin(), block[4].bytes.begin() + 20);
  Bytes thirdShard = block[4].bytes;
  thirdShard[12] = 2;
  Bytes shortData(block[0].bytes.begin(), block[0].bytes.begin() + 8);
  const Case cases[] = {
      {wrongType, "Invalid RTP audio payload type: 96\n"}, {marker, "Invalid RTP audio payload type: 225\n"},
      {shortFec, "RTP audio FEC packet too small: 20\n"},  {thirdShard, "Too many audio FEC shards: 2\n"},
      {shortData, "RTP audio data packet too small: 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(core_rtp_audio_queue_add_packet(&q_, c.packet.data(), static_cast<int>(c.packet.size())),
              CORE_AUDIO_QUEUE_NONE);
    EXPECT_TRUE(CoreLog::contains(c.line));
  }
  EXPECT_FALSE(q_.fecDisabled);
  feed_all(block);
  EXPECT_EQ(out_.size(), 4u);
}

TEST_F(AudioFecTest, HostsBefore7_1_415StreamWithoutFec) {
  struct Case {
    CORE_HOST_VERSION version;
    bool fec;
  };
  const Case cases[] = {{{7, 1, 414, 0}, false},
                        {{7, 1, 415, 0}, true},
                        {{7, 0, 999, 0}, false},
                        {{7, 2, 0, -1}, true},
                        {{6, 9, 999, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                 std::to_string(c.version.patch));
    CoreLog::take();
    core_rtp_audio_queue_init(&q_, &c.version, &durationMs_);
    EXPECT_EQ(q_.fecDisabled, !c.fec);
    EXPECT_EQ(CoreLog::contains("Audio FEC has been disabled due to an incompatibility with your host's old "
                                "software.\n"),
              !c.fec);
    EXPECT_EQ(CoreLog::contains("Audio quality may suffer on unreliable network connections due to lack of "
                                "FEC!\n"),
              !c.fec);
    AudioPacketizer packetizer{host_params()};
    auto block = packetizer.next_block();
    Bytes data = to_host_order(block[1].bytes);
    EXPECT_EQ(core_rtp_audio_queue_add_packet(&q_, data.data(), static_cast<int>(data.size())),
              c.fec ? CORE_AUDIO_QUEUE_NONE : CORE_AUDIO_QUEUE_HAND_ON);
    core_rtp_audio_queue_cleanup(&q_);
  }
}

TEST_F(AudioFecTest, ReleasedBlocksAreReusedAndAtMostFourKept) {
  init();
  AudioPacketizer packetizer{host_params()};
  synchronise(packetizer);
  std::set<CORE_AUDIO_FEC_BLOCK*> seen;
  for (int b = 0; b < 40; ++b) {
    auto block = packetizer.next_block();
    feed(block[1].bytes);  // the head block exists while packet 0 is missing
    seen.insert(q_.blockHead);
    for (const AudioPacket& p : block) feed(p.bytes);
    EXPECT_LE(q_.cacheCount, 4);
  }
  EXPECT_EQ(out_.size(), 160u);
  EXPECT_LE(seen.size(), 2u);
}

}  // namespace
