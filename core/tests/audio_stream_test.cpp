// The audio stream against a host socket on loopback: FEC repair, order, decryption, the drops
// reported without FEC, strangers' datagrams, the resync, pings, the renderer's calls and the
// ends of a stream that never started.
#include "audio_stream.h"
#include "audio_packetizer.h"
#include "audio_test_support.h"
#include "connection.h"
#include "core_instance.h"
#include "sockets.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using test_support::wait_until;
using Bytes = std::vector<uint8_t>;
using standin::AudioPacket;
using standin::AudioPacketizer;

std::string dropped_line(unsigned expected, unsigned received) {
  char line[128];
  std::snprintf(line, sizeof(line), "Network dropped audio data (expected %u, but received %u)\n", expected, received);
  return line;
}

size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : CoreLog::take()) n += line.find(text) != std::string::npos;
  return n;
}

// The stand-in host's audio under the connection's key: 5 ms packets of 40 bytes from sequence
// 200 and a timestamp that is not 0.
standin::AudioParams packetizer_params(bool encrypted) {
  standin::AudioParams params;
  params.duration_ms = 5;
  params.opus_bytes = 40;
  params.first_sequence = 200;
  params.first_timestamp = 1000;
  params.encrypt = encrypted;
  for (int i = 0; i < 16; ++i) params.key[i] = core_instance.connection.settings.inputKey[i];
  const uint8_t* iv = core_instance.connection.settings.inputIv;
  params.key_id = (uint32_t(iv[0]) << 24) | (uint32_t(iv[1]) << 16) | (uint32_t(iv[2]) << 8) | iv[3];
  return params;
}

// The sequence number of the packet whose Opus bytes were played: the one among the 256 from the
// packetizer's first whose bytes these are exactly, or 0xFFFF for bytes the host never sent. (The
// stand-in's Opus bytes repeat every 256 packets; no test here plays that many.)
uint16_t sequence_of_opus(const Bytes& opus, const standin::AudioParams& params) {
  const uint16_t first = static_cast<uint16_t>(params.first_sequence & ~3u);
  for (unsigned i = 0; i < 256; ++i) {
    const uint16_t s = static_cast<uint16_t>(first + i);
    if (standin::make_opus_packet(params.duration_ms, s, params.opus_bytes) == opus) return s;
  }
  return 0xFFFF;
}

// Encrypted or not, through "AudioDec" or submitted from "AudioRecv".
class AudioFecOverSocketTest : public AudioStreamTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(AudioFecOverSocketTest, OnePacketOfEveryBlockLostAndEveryPacketStillPlaysInOrder) {
  const auto [encrypted, direct] = GetParam();
  core_instance.connection.rtsp.audioEncrypted = encrypted;
  run(direct ? CAPABILITY_DIRECT_SUBMIT : 0);
  EXPECT_EQ(core_instance.audioStream.decodeThreadStarted, !direct);
  end_resync();

  const standin::AudioParams params = packetizer_params(encrypted);
  AudioPacketizer packetizer{params};
  std::vector<Bytes> expected;
  const int blocks = 40;
  for (int b = 0; b < blocks; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      // The first block only sets the queue up.
      if (b > 0 && !p.parity) expected.push_back(standin::make_opus_packet(5, p.sequence, params.opus_bytes));
      // Data packet b % 4 of every block is lost; its block's parity brings it back.
      if (p.parity || p.index != b % 4) host_.send_to_client(p.bytes);
    }
    ASSERT_TRUE(keep_pace(expected.size()));
  }
  // A last block without loss: the renderer is given packets in order, so once this block's have
  // played, whatever the blocks before made it play is already in the record.
  for (const AudioPacket& p : packetizer.next_block()) {
    if (!p.parity) expected.push_back(standin::make_opus_packet(5, p.sequence, params.opus_bytes));
    host_.send_to_client(p.bytes);
  }
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait))
      << AudioRecorder::get().played_count() << " of " << expected.size();
  auto played = AudioRecorder::get().snapshot();
  ASSERT_EQ(played.size(), expected.size());
  for (size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_FALSE(played[i].none);
    EXPECT_EQ(played[i].bytes, expected[i]);
    EXPECT_EQ(played[i].thread, direct ? "AudioRecv" : "AudioDec");
  }
  EXPECT_TRUE(CoreLog::contains("Initial audio resync period: 500 milliseconds\n"));
  EXPECT_FALSE(CoreLog::contains("Network dropped audio data"));
  EXPECT_FALSE(CoreLog::contains("Failed to decrypt audio packet"));
  EXPECT_EQ(count_lines("repeats every 65536 packets"), encrypted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, AudioFecOverSocketTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
                                  (std::get<1>(info.param) ? "DirectSubmit" : "DecodeThread");
                         });

TEST_F(AudioStreamTest, WithoutFecEveryLostPacketIsReportedAndTheRestPlays) {
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 414, 0};
  run();
  end_resync();
  EXPECT_TRUE(
      CoreLog::contains("Audio FEC has been disabled due to an incompatibility with your host's old software.\n"));
  const standin::AudioParams params = packetizer_params(false);
  AudioPacketizer packetizer{params};
  std::vector<uint16_t> expected;
  std::vector<std::string> gaps;
  for (int b = 0; b < 12; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      if (!p.parity && p.index == 1 + b % 3) {
        gaps.push_back(dropped_line(p.sequence, p.sequence + 1u));
        continue;
      }
      if (!p.parity) expected.push_back(p.sequence);
      host_.send_to_client(p.bytes);  // parity packets too: they are dropped
    }
    ASSERT_TRUE(keep_pace(expected.size()));
  }
  // A last whole block shows the loss at the end of the one before; as packets play in order, once
  // its own have played nothing the earlier ones made the renderer play can still be on its way.
  for (const AudioPacket& p : packetizer.next_block(false)) {
    expected.push_back(p.sequence);
    host_.send_to_client(p.bytes);
  }
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait));
  std::vector<uint16_t> got;
  for (const PlayedPacket& p : AudioRecorder::get().snapshot()) {
    ASSERT_FALSE(p.none);  // nothing stands in for the lost packets
    got.push_back(sequence_of_opus(p.bytes, params));
  }
  EXPECT_EQ(got, expected);
  for (const std::string& line : gaps) EXPECT_TRUE(CoreLog::contains(line)) << line;
  EXPECT_EQ(count_lines("Network dropped audio data"), gaps.size());
}

TEST_F(AudioStreamTest, AnUnrecoverableBlockPlaysAsLostPacketsAndIsReported) {
  run();
  end_resync();
  const standin::AudioParams params = packetizer_params(false);
  AudioPacketizer packetizer{params};
  for (int b = 0; b < 4; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      // Block 2 loses two data packets and a parity packet: one more than it can carry.
      if (b == 2 && ((!p.parity && p.index >= 2) || (p.parity && p.index == 0))) continue;
      host_.send_to_client(p.bytes);
    }
  }
  // Block 3 arrives whole after the broken one, and packets play in order: when its last has played,
  // the record is complete.
  ASSERT_TRUE(wait_until([] { return AudioRecorder::get().played_count() >= 12; }, kAudioWait));
  auto played = AudioRecorder::get().snapshot();
  ASSERT_EQ(played.size(), 12u);
  EXPECT_FALSE(played[5].none);
  EXPECT_TRUE(played[6].none);
  EXPECT_TRUE(played[7].none);
  EXPECT_EQ(sequence_of_opus(played[8].bytes, params), 212);
  EXPECT_EQ(sequence_of_opus(played[11].bytes, params), 215);
  EXPECT_TRUE(CoreLog::contains("Unable to recover audio data block 208 to 211 (2+1=3 received < 4 needed)\n"));
  EXPECT_TRUE(CoreLog::contains(dropped_line(210, 212)));
}

TEST_F(AudioStreamTest, DatagramsReorderedOnTheWayArePlayedInOrder) {
  run();
  end_resync();
  const standin::AudioParams params = packetizer_params(false);
  AudioPacketizer packetizer{params};
  const int orders[4][6] = {{3, 1, 0, 2, 5, 4}, {4, 2, 3, 0, 1, 5}, {1, 0, 3, 2, 4, 5}, {5, 3, 2, 1, 4, 0}};
  std::vector<uint16_t> expected;
  for (int b = 0; b < 9; ++b) {
    auto block = packetizer.next_block();
    for (int i = 0; b > 0 && i < 4; ++i) expected.push_back(block[i].sequence);
    for (int k = 0; k < 6; ++k) host_.send_to_client(block[orders[b % 4][k]].bytes);
    ASSERT_TRUE(keep_pace(expected.size()));
  }
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait));
  std::vector<uint16_t> got;
  for (const PlayedPacket& p : AudioRecorder::get().snapshot()) got.push_back(sequence_of_opus(p.bytes, params));
  EXPECT_EQ(got, expected);
}

TEST_F(AudioStreamTest, SequenceNumbersWrapWithoutAGapMessage) {
  run();
  end_resync();
  standin::AudioParams params = packetizer_params(false);
  params.first_sequence = 65500;
  AudioPacketizer packetizer{params};
  size_t expected = 0;
  for (int b = 0; b < 20; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) host_.send_to_client(p.bytes);
    if (b > 0) expected += 4;
    ASSERT_TRUE(keep_pace(expected));
  }
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected; }, kAudioWait));
  auto played = AudioRecorder::get().snapshot();
  ASSERT_EQ(played.size(), expected);
  EXPECT_EQ(sequence_of_opus(played.front().bytes, params), 65504);
  EXPECT_EQ(sequence_of_opus(played.back().bytes, params), 43);
  EXPECT_FALSE(CoreLog::contains("Network dropped audio data"));
}

TEST_F(AudioStreamTest, APacketThatDoesNotDecryptIsDroppedAndNamed) {
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 414, 0};  // packets pass one by one
  core_instance.connection.rtsp.audioEncrypted = true;
  run();
  end_resync();
  const standin::AudioParams params = packetizer_params(true);
  AudioPacketizer packetizer{params};
  std::vector<uint16_t> expected;
  for (int b = 0; b < 3; ++b) {
    for (const AudioPacket& p : packetizer.next_block(false)) {
      Bytes datagram = p.bytes;
      if (b == 1 && p.index == 2) {
        datagram.resize(12 + 17);  // not a whole number of cipher blocks
      } else if (b == 2 && p.index == 0) {
        datagram[12] ^= 0x40;  // garbles the first block; the padding is in the last
        expected.push_back(0xFFFF);
      } else {
        expected.push_back(p.sequence);
      }
      host_.send_to_client(datagram);
    }
  }
  // The last packets sent are sound and packets play in order: once as many have played as were
  // expected, the last of them is the last packet sent, or the record shows what came in between.
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait));
  std::vector<uint16_t> got;
  for (const PlayedPacket& p : AudioRecorder::get().snapshot()) {
    got.push_back(sequence_of_opus(p.bytes, params));
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(CoreLog::contains("Failed to decrypt audio packet (sequence number: 206)\n"));
  // The packet that failed still counts as received: no gap is reported around it.
  EXPECT_FALSE(CoreLog::contains("Network dropped audio data"));
}

TEST_F(AudioStreamTest, DatagramsFromAnotherAddressOrPortAreDropped) {
  run();
  LoopbackPeer samePortElsewhere("127.0.0.2");
  LoopbackPeer otherPort("127.0.0.1");
  ASSERT_TRUE(otherPort.bound());
  std::vector<LoopbackPeer*> strangers{&otherPort};
  if (samePortElsewhere.bound()) strangers.push_back(&samePortElsewhere);
  const standin::AudioParams params = packetizer_params(false);
  AudioPacketizer packetizer{params};
  for (int b = 0; b < 40; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      for (LoopbackPeer* stranger : strangers) {
        stranger->set_client(host_.client());
        stranger->send_to_client(p.bytes);
      }
    }
  }
  // So many datagrams fill the socket's buffer; the host's are sent once the stream has read them all.
  ASSERT_TRUE(wait_until(
      [] {
        int pending = 0;
        return ::ioctl(core_instance.audioStream.socket, FIONREAD, &pending) == 0 && pending == 0;
      },
      20s));
  EXPECT_FALSE(CoreLog::contains("Received first audio packet"));
  // The host's own datagrams are taken. They reach the stream's socket after the strangers' 160 data
  // packets, more than the resync drops, so had any of those been taken some would play before
  // the host's: what plays shows it, with no time given to the strangers.
  end_resync();
  std::vector<uint16_t> expected;
  for (int b = 0; b < 3; ++b) {
    for (const AudioPacket& p : packetizer.next_block()) {
      if (b > 0 && !p.parity) expected.push_back(p.sequence);  // the first block only sets the queue up
      host_.send_to_client(p.bytes);
    }
  }
  ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= expected.size(); }, kAudioWait));
  std::vector<uint16_t> got;
  for (const PlayedPacket& p : AudioRecorder::get().snapshot()) got.push_back(sequence_of_opus(p.bytes, params));
  EXPECT_EQ(got, expected);
}

TEST_F(AudioStreamTest, TheFirstHalfSecondOfPacketsIsDropped) {
  struct Case {
    int durationMs;
    // After R data packets the next packet sets the FEC queue up and its block is skipped:
    // with 5 ms packets that is the parity of block 96 (so block 100 plays), with 10 ms
    // packet 50 (so block 52 plays).
    uint16_t firstPlayed;
  };
  for (const Case c : {Case{5, 100}, Case{10, 52}}) {
    SCOPED_TRACE(c.durationMs);
    core_instance.audioStream.timing.receiveTimeoutMs = 1000;  // the burst below must not look like a pause
    core_instance.connection.rtsp.audioPacketDurationMs = c.durationMs;
    AudioRecorder::get().reset();
    CoreLog::take();
    run();
    standin::AudioParams params = packetizer_params(false);
    params.first_sequence = 0;
    params.duration_ms = c.durationMs;
    AudioPacketizer packetizer{params};
    // The resync and the block that sets the queue up in one burst, then at a host's pace.
    size_t played = 0;
    for (int b = 0; b < 30; ++b) {
      for (const AudioPacket& p : packetizer.next_block()) host_.send_to_client(p.bytes);
      if (4 * b >= c.firstPlayed) {
        ASSERT_TRUE(keep_pace(played += 4));
      }
    }
    ASSERT_TRUE(wait_until([&] { return AudioRecorder::get().played_count() >= 120u - c.firstPlayed; }, kAudioWait));
    EXPECT_EQ(sequence_of_opus(AudioRecorder::get().snapshot().front().bytes, params), c.firstPlayed);
    EXPECT_TRUE(CoreLog::contains("Initial audio resync period: 500 milliseconds\n"));
    stop();
    core_audio_destroy(&core_instance.audioStream);
    initialised_ = false;
  }
}

TEST_F(AudioStreamTest, ARendererThatFallsBehindLosesTheBacklogNotTheStream) {
  core_instance.connection.version = CORE_HOST_VERSION{7, 1, 414, 0};
  run();
  end_resync();
  const standin::AudioParams params = packetizer_params(false);
  AudioPacketizer packetizer{params};
  AudioRecorder::get().close_gate();
  std::vector<AudioPacket> sent;
  for (int b = 0; b < 12; ++b)
    for (const AudioPacket& p : packetizer.next_block(false)) {
      host_.send_to_client(p.bytes);
      sent.push_back(p);
    }
  ASSERT_TRUE(wait_until([] { return CoreLog::contains("Audio packet queue overflow\n"); }, kAudioWait));
  AudioRecorder::get().open_gate();
  ASSERT_TRUE(wait_until(
      [&] {
        auto played = AudioRecorder::get().snapshot();
        return !played.empty() && sequence_of_opus(played.back().bytes, params) == sent.back().sequence;
      },
      kAudioWait));
  EXPECT_LT(AudioRecorder::get().played_count(), sent.size());
}

TEST_F(AudioStreamTest, AudioInitGetsTheNegotiatedLayoutAndTheCallersContext) {
  struct Case {
    bool highQuality;
    int durationMs;
    int streams;
    int samples;
  };
  for (const Case c : {Case{false, 5, 1, 240}, Case{true, 5, 2, 240}, Case{false, 10, 1, 480}}) {
    SCOPED_TRACE(std::to_string(c.highQuality) + " " + std::to_string(c.durationMs));
    AudioRecorder::get().reset();
    core_instance.connection.rtsp.highQualityAudio = c.highQuality;
    core_instance.connection.rtsp.audioPacketDurationMs = c.durationMs;
    run();
    AudioRecorder& r = AudioRecorder::get();
    EXPECT_EQ(r.inits, 1);
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.initConfig, CORE_MAKE_AUDIO_CONFIG(2, 0x3));
    EXPECT_EQ(r.initOpus.streams, c.streams);
    EXPECT_EQ(r.initOpus.samples_per_frame, c.samples);
    EXPECT_EQ(r.initOpus.sample_rate, 48000);
    EXPECT_EQ(r.initContext, &context_);
    EXPECT_EQ(r.initFlags, 0x55);
    stop();
    EXPECT_EQ(r.stops, 1);
    EXPECT_EQ(r.cleanups, 1);
    EXPECT_TRUE(CoreLog::contains("No audio traffic was ever received from the host!\n"));
    core_audio_destroy(&core_instance.audioStream);
    initialised_ = false;
    CoreLog::take();
  }
}

TEST_F(AudioStreamTest, AFailedAudioInitFailsTheStartWithItsValueAndStartsNothing) {
  AudioRecorder::get().initResult = -7;
  init();
  ASSERT_EQ(core_audio_start_ping(&core_instance.audioStream), 0);
  EXPECT_EQ(core_audio_start(&core_instance.audioStream, nullptr, 0), -7);
  EXPECT_EQ(AudioRecorder::get().starts, 0);
  EXPECT_FALSE(core_instance.audioStream.receiveThread.started);
  EXPECT_FALSE(core_instance.audioStream.decodeThread.started);
  // The connection's stop then undoes only stage 3.
  core_audio_destroy(&core_instance.audioStream);
  initialised_ = false;
  EXPECT_FALSE(core_instance.audioStream.pingThread.started);
  EXPECT_EQ(core_instance.audioStream.socket, CORE_INVALID_SOCKET);
}

TEST_F(AudioStreamTest, StopAndDestroyOfAStreamThatNeverStarted) {
  // Initialised only.
  init();
  core_audio_stop(&core_instance.audioStream);
  core_audio_destroy(&core_instance.audioStream);
  // With the ping of the handshake running.
  init();
  ASSERT_EQ(core_audio_start_ping(&core_instance.audioStream), 0);
  EXPECT_EQ(host_.receive(), (Bytes{'P', 'I', 'N', 'G'}));
  core_audio_stop(&core_instance.audioStream);
  core_audio_destroy(&core_instance.audioStream);
  initialised_ = false;
  EXPECT_FALSE(core_instance.audioStream.pingThread.started);
  EXPECT_EQ(core_instance.audioStream.socket, CORE_INVALID_SOCKET);
  AudioRecorder& r = AudioRecorder::get();
  EXPECT_EQ(r.inits + r.starts + r.stops + r.cleanups, 0);
  EXPECT_FALSE(CoreLog::contains("No audio traffic"));
  // A start without the socket of the ping refuses, before the renderer is touched.
  init();
  EXPECT_EQ(core_audio_start(&core_instance.audioStream, nullptr, 0), -1);
  EXPECT_EQ(r.inits, 0);
}

TEST_F(AudioStreamTest, PingsWithAPayloadAreNumberedFromOne) {
  for (int i = 0; i < 16; ++i) core_instance.connection.rtsp.audioPing[i] = static_cast<uint8_t>('A' + i);
  init();
  ASSERT_EQ(core_audio_start_ping(&core_instance.audioStream), 0);
  for (uint8_t n = 1; n <= 3; ++n) {
    Bytes ping = host_.receive();
    ASSERT_EQ(ping.size(), 20u);
    EXPECT_EQ(Bytes(ping.begin(), ping.begin() + 16),
              Bytes(core_instance.connection.rtsp.audioPing, core_instance.connection.rtsp.audioPing + 16));
    EXPECT_EQ(Bytes(ping.begin() + 16, ping.end()), (Bytes{0, 0, 0, n}));
  }
}

}  // namespace
