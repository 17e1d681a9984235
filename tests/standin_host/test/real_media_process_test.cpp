// The host run with real media, received over loopback and decoded apart from the host: the
// frames of the log are the frames that decode, and a frozen stream sends nothing decodable.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host_process.h"
#include "media_decode.h"
#include "stream_client.h"

namespace standin {
namespace {

using nlohmann::json;
using testing::announce_body;
using testing::DecodedPicture;
using testing::handshake;
using testing::HostProcess;
using testing::PictureDecoder;
using testing::RtspClient;
using testing::Udp;

// Video datagrams as the host sends them unencrypted: a 16-byte RTP header (with the extension
// bit), the 16-byte video header, then the payload; the first payload of a frame starts with the
// 8-byte frame header of 7.1.431 hosts.
constexpr size_t kPayloadAt = 32;
// How long a stream may stay silent before the test calls it stopped. A sanitized encoder on a busy
// machine takes seconds for its first picture, so only a host that really stopped reaches this.
constexpr int kSilenceLimitMs = 30000;
constexpr size_t kFrameHeaderBytes = 8;

struct Datagram {
  uint32_t frame;
  int block, shard, data_shards;
  bool parity() const { return shard >= data_shards; }
};

Datagram read_datagram(const Bytes& d) {
  const uint32_t fec = get_u32le(d.data(), d.size(), 16 + 12);
  return {get_u32le(d.data(), d.size(), 16 + 4), (d[16 + 11] >> 4) & 3, static_cast<int>((fec >> 12) & 0x3FF),
          static_cast<int>(fec >> 22)};
}

// Frames put together from their data packets, for a stream without losses.
class FrameCollector {
 public:
  void add(const Bytes& d) {
    Datagram g = read_datagram(d);
    if (g.parity()) return;
    Frame& f = frames_[g.frame];
    f.shards[{g.block, g.shard}] = Bytes(d.begin() + kPayloadAt, d.end());
    f.expected[g.block] = g.data_shards;
    f.last_block = std::max(f.last_block, (d[16 + 11] >> 6) & 3);
  }
  bool complete(uint32_t frame) const {
    auto it = frames_.find(frame);
    if (it == frames_.end()) return false;
    const Frame& f = it->second;
    size_t want = 0;
    for (int b = 0; b <= f.last_block; ++b) {
      auto e = f.expected.find(b);
      if (e == f.expected.end()) return false;
      want += static_cast<size_t>(e->second);
    }
    return f.shards.size() == want;
  }
  // The picture bytes: payloads in order, the frame header and the padding taken off.
  Bytes picture(uint32_t frame) const {
    Bytes out;
    for (const auto& [place, payload] : frames_.at(frame).shards) out.insert(out.end(), payload.begin(), payload.end());
    out.erase(out.begin(), out.begin() + kFrameHeaderBytes);
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  }

 private:
  struct Frame {
    std::map<std::pair<int, int>, Bytes> shards;
    std::map<int, int> expected;
    int last_block = 0;
  };
  std::map<uint32_t, Frame> frames_;
};

std::string fnv_text(const Bytes& b) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", fnv1a(b.data(), b.size()));
  return text;
}

void expect_pattern(const DecodedPicture& p) {
  const int tolerance = 24;
  auto near = [&](Rgb got, Rgb want) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
  };
  EXPECT_TRUE(near(p.mean(p.width / 4, p.height / 4, 3), quadrant_colour(Quadrant::TopLeft)));
  EXPECT_TRUE(near(p.mean(3 * p.width / 4, p.height / 4, 3), quadrant_colour(Quadrant::TopRight)));
  EXPECT_TRUE(near(p.mean(p.width / 4, 3 * p.height / 4, 3), quadrant_colour(Quadrant::BottomLeft)));
  EXPECT_TRUE(near(p.mean(3 * p.width / 4, 3 * p.height / 4, 3), quadrant_colour(Quadrant::BottomRight)));
}

std::vector<std::pair<std::string, std::string>> stream_attributes(const char* format, int slices) {
  return {{"x-nv-video[0].clientViewportWd", "640"},
          {"x-nv-video[0].clientViewportHt", "360"},
          {"x-nv-video[0].maxFPS", "30"},
          {"x-nv-vqos[0].bitStreamFormat", format},
          {"x-nv-video[0].videoEncoderSlicesPerFrame", std::to_string(slices)},
          {"x-nv-audio.surround.numChannels", "2"}};
}

struct StreamCase {
  const char* name;
  const char* bit_stream_format;
  Codec codec;
  int slices;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class RealMediaStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RealMediaStream, FramesOfTheLogDecodeAndAudioCarriesTheTones) {
  const StreamCase& c = GetParam();
  constexpr uint32_t kFrames = 8;
  HostProcess host({"--media", "real", "--frames", std::to_string(kFrames), "--gop", "4"});
  ASSERT_TRUE(host.ok()) << host.start().dump();
  RtspClient rtsp{host.port("rtsp")};
  Udp video, audio;
  video.ping(host.port("video"));
  audio.ping(host.port("audio"));
  handshake(rtsp, host, announce_body(stream_attributes(c.bit_stream_format, c.slices), host.port("video")));
  ASSERT_FALSE(HasFatalFailure());

  FrameCollector frames;
  while (!frames.complete(kFrames)) {
    auto d = video.receive(kSilenceLimitMs);
    ASSERT_TRUE(d) << "video stopped before frame " << kFrames;
    frames.add(*d);
  }
  auto start = host.wait_for([](const json& j) { return j["ev"] == "video_start"; });
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["media"], "real");
  EXPECT_EQ((*start)["slices"], c.slices);

  PictureDecoder decoder(c.codec);
  ASSERT_TRUE(decoder.ok());
  for (uint32_t n = 1; n <= kFrames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    ASSERT_TRUE(frames.complete(n));
    Bytes picture = frames.picture(n);
    auto line = host.wait_for([n](const json& j) { return j["ev"] == "video_frame" && j["frame"] == n; });
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["fnv"], fnv_text(picture));
    EXPECT_EQ((*line)["key"], n % 4 == 1) << line->dump();
    EXPECT_EQ(testing::slice_count(picture, c.codec), c.slices);
    std::string error;
    std::vector<DecodedPicture> out = decoder.decode(picture, n, &error);
    ASSERT_EQ(out.size(), 1u) << error;
    EXPECT_EQ(out[0].width, 640);
    EXPECT_EQ(out[0].height, 360);
    expect_pattern(out[0]);
    const int x = (*line)["marker_x"], y = (*line)["marker_y"], size = (*line)["marker_size"];
    Rgb marker = out[0].mean(x + size / 2, y + size / 2, 1);
    EXPECT_LT(int(marker.r) + marker.g + marker.b, 3 * 24) << "no marker at " << x << "," << y;
  }

  // Audio: half a second of data packets in sequence order, decoded as stereo Opus.
  std::map<uint16_t, Bytes> opus;
  while (opus.size() < 100) {
    auto d = audio.receive(kSilenceLimitMs);
    ASSERT_TRUE(d) << "audio stopped";
    if ((*d)[1] == 97) opus[get_u16be(d->data(), d->size(), 2)] = Bytes(d->begin() + 12, d->end());
  }
  testing::OpusPacketDecoder opus_decoder({2, 1, 1, {0, 1}});
  ASSERT_TRUE(opus_decoder.ok());
  uint16_t expected = opus.begin()->first;
  for (const auto& [seq, packet] : opus) {
    ASSERT_EQ(seq, expected++) << "a gap in the audio";
    ASSERT_TRUE(opus_decoder.decode(packet));
  }
  for (int ch = 0; ch < 2; ++ch)
    EXPECT_NEAR(testing::crossing_hz(opus_decoder.samples(), 2, ch, 4800), ch == 0 ? 440 : 660, 5) << "channel " << ch;
  EXPECT_EQ(host.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealMediaStream,
                         ::testing::Values(StreamCase{"h264_two_slices", "0", Codec::H264, 2},
                                           StreamCase{"hevc_three_slices", "1", Codec::HEVC, 3}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// Frozen, the host sends every fourth frame number as one packet of a frame of several (so
// nothing can complete it) while audio goes on; thawed, it goes on with a key frame.
TEST(RealMediaFreeze, SendsOnlyIncompleteFramesUntilThawed) {
  HostProcess host({"--media", "real"});
  ASSERT_TRUE(host.ok()) << host.start().dump();
  RtspClient rtsp{host.port("rtsp")};
  Udp video, audio;
  video.ping(host.port("video"));
  audio.ping(host.port("audio"));
  handshake(rtsp, host, announce_body(stream_attributes("0", 1), host.port("video")));
  ASSERT_FALSE(HasFatalFailure());
  FrameCollector before;
  while (!before.complete(2)) {
    auto d = video.receive(kSilenceLimitMs);
    ASSERT_TRUE(d);
    before.add(*d);
  }

  EXPECT_EQ(host.command("freeze-video")["ok"], true);
  auto freeze = host.wait_for([](const json& j) { return j["ev"] == "video_freeze"; });
  ASSERT_TRUE(freeze);
  const uint32_t first_frozen = (*freeze)["frame"];
  EXPECT_EQ(host.command("status")["video_frozen"], true);
  std::map<uint32_t, std::vector<Datagram>> frozen;
  while (frozen.size() < 5) {
    auto d = video.receive(kSilenceLimitMs);
    ASSERT_TRUE(d) << "nothing sent while frozen";
    Datagram g = read_datagram(*d);
    if (g.frame >= first_frozen) frozen[g.frame].push_back(g);
  }
  uint32_t previous = 0;
  for (const auto& [frame, datagrams] : frozen) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(frame % 4, 0u);
    if (previous != 0) {
      EXPECT_EQ(frame - previous, 4u);
    }
    previous = frame;
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].shard, 0);
    EXPECT_GE(datagrams[0].data_shards, 2);
  }
  int audio_packets = 0;
  while (audio.receive(0)) ++audio_packets;
  EXPECT_GT(audio_packets, 0) << "audio must go on while video is frozen";

  EXPECT_EQ(host.command("thaw-video")["ok"], true);
  auto thaw = host.wait_for([](const json& j) { return j["ev"] == "video_thaw"; });
  ASSERT_TRUE(thaw);
  const uint32_t resumed = (*thaw)["frame"];
  FrameCollector after;
  while (!after.complete(resumed)) {
    auto d = video.receive(kSilenceLimitMs);
    ASSERT_TRUE(d) << "no video after the thaw";
    if (read_datagram(*d).frame >= resumed) after.add(*d);
  }
  auto line = host.wait_for([resumed](const json& j) { return j["ev"] == "video_frame" && j["frame"] == resumed; });
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["key"], true);
  // A key frame decodes on its own, with nothing from before the freeze.
  PictureDecoder fresh(Codec::H264);
  std::string error;
  std::vector<DecodedPicture> out = fresh.decode(after.picture(resumed), resumed, &error);
  ASSERT_EQ(out.size(), 1u) << error;
  expect_pattern(out[0]);
}

}  // namespace
}  // namespace standin
