// The host's real media decoded the way a receiver would: the encoded test pattern through
// libavcodec's decoders, the Opus tones through its Opus decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "media_decode.h"
#include "opus_tones.h"
#include "test_pattern.h"
#include "video_encoder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace standin {
namespace {

using testing::DecodedPicture;
using testing::OpusPacketDecoder;
using testing::OpusStreamLayout;
using testing::PictureDecoder;

constexpr int kTolerance = 24;  // per colour component, after lossy coding and conversion

::testing::AssertionResult near(Rgb got, Rgb want) {
  if (std::abs(got.r - want.r) <= kTolerance && std::abs(got.g - want.g) <= kTolerance &&
      std::abs(got.b - want.b) <= kTolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") want ("
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b) << ")";
}

void expect_quadrants(const DecodedPicture& p) {
  const int w = p.width, h = p.height;
  EXPECT_TRUE(near(p.mean(w / 4, h / 4, 3), {255, 0, 0})) << "top left";
  EXPECT_TRUE(near(p.mean(3 * w / 4, h / 4, 3), {0, 255, 0})) << "top right";
  EXPECT_TRUE(near(p.mean(w / 4, 3 * h / 4, 3), {0, 0, 255})) << "bottom left";
  EXPECT_TRUE(near(p.mean(3 * w / 4, 3 * h / 4, 3), {255, 255, 255})) << "bottom right";
}

struct VideoCase {
  const char* name;
  Codec codec;
  int width, height, slices, bit_depth;
  std::vector<int> parameter_sets;  // NAL types that must lead a key frame
  int expected_format;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << c.name;
}

class RealVideo : public ::testing::TestWithParam<VideoCase> {};

// Key frames every four frames plus one forced at frame 7: the decoder shows the pattern in
// every picture, right away (no reordering), with the slices asked for and the marker where
// its place says.
TEST_P(RealVideo, DecodesToThePatternWithTheSlicesAsked) {
  const VideoCase& c = GetParam();
  VideoEncoderParams params;
  params.codec = c.codec;
  params.width = c.width;
  params.height = c.height;
  params.fps = 30;
  params.slices = c.slices;
  params.bit_depth = c.bit_depth;
  params.key_interval = 4;
  std::string error;
  auto encoder = VideoEncoder::open(params, &error);
  ASSERT_TRUE(encoder) << error;
  PictureDecoder decoder(c.codec);
  ASSERT_TRUE(decoder.ok());
  std::map<uint32_t, bool> keys;  // by the frame the picture shows
  for (uint32_t input = 1; input <= 10; ++input) {
    auto picture = encoder->encode(input, input == 7, &error);
    ASSERT_TRUE(error.empty()) << error;
    if (!picture) {
      // Only x265 with several slices may hold a picture, and then only for one call.
      EXPECT_TRUE(c.codec == Codec::HEVC && c.slices > 1 && input == 1);
      continue;
    }
    const uint32_t frame = picture->source_frame;
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_GE(frame + 1, input);
    keys[frame] = picture->key;
    ASSERT_FALSE(picture->bytes.empty());
    EXPECT_NE(picture->bytes.back(), 0) << "a trailing zero would be taken for padding";
    EXPECT_EQ(testing::slice_count(picture->bytes, c.codec), c.slices);
    if (picture->key) {
      std::vector<int> types = testing::nal_types(picture->bytes, c.codec);
      for (int t : c.parameter_sets) EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << "NAL " << t;
    }
    std::vector<DecodedPicture> out = decoder.decode(picture->bytes, frame, &error);
    ASSERT_EQ(out.size(), 1u) << error;
    const DecodedPicture& d = out[0];
    EXPECT_EQ(d.pts, static_cast<int64_t>(frame));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.pixel_format, c.expected_format);
    expect_quadrants(d);
    const MarkerPlace m = picture->marker;
    EXPECT_EQ(m.x, marker_place(frame, c.width, c.height).x);
    EXPECT_TRUE(near(d.mean(m.x + m.size / 2, m.y + m.size / 2, 1), kMarkerColour)) << "marker at " << m.x;
    // Where the marker was a frame ago is a quadrant colour again.
    const MarkerPlace before = marker_place(frame - 1, c.width, c.height);
    if (before.x != m.x) {
      Rgb old = d.mean(before.x + before.size / 2, before.y + 1, 0);
      EXPECT_GT(int(old.r) + old.g + old.b, 200) << "marker trail at " << before.x;
    }
  }
  keys.erase(10);
  EXPECT_EQ(
      keys,
      (std::map<uint32_t, bool>{
          {1, true}, {2, false}, {3, false}, {4, false}, {5, true}, {6, false}, {7, true}, {8, false}, {9, false}}));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RealVideo,
    ::testing::Values(VideoCase{"h264_one_slice", Codec::H264, 640, 360, 1, 8, {7, 8}, AV_PIX_FMT_YUV420P},
                      VideoCase{"h264_four_slices", Codec::H264, 640, 360, 4, 8, {7, 8}, AV_PIX_FMT_YUV420P},
                      VideoCase{"hevc_one_slice", Codec::HEVC, 352, 288, 1, 8, {32, 33, 34}, AV_PIX_FMT_YUV420P},
                      VideoCase{"hevc_three_slices", Codec::HEVC, 640, 360, 3, 8, {32, 33, 34}, AV_PIX_FMT_YUV420P},
                      VideoCase{"hevc_main10", Codec::HEVC, 320, 240, 1, 10, {32, 33, 34}, AV_PIX_FMT_YUV420P10LE},
                      VideoCase{"h264_high10", Codec::H264, 320, 240, 2, 10, {7, 8}, AV_PIX_FMT_YUV420P10LE}),
    [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

TEST(RealVideoSettings, RefusesWhatItCannotEncode) {
  std::string error;
  VideoEncoderParams av1;
  av1.codec = Codec::AV1;
  EXPECT_FALSE(VideoEncoder::open(av1, &error));
  EXPECT_NE(error.find("av1"), std::string::npos) << error;
  VideoEncoderParams twelve;
  twelve.bit_depth = 12;
  EXPECT_FALSE(VideoEncoder::open(twelve, &error));
  // Sizes the client may ask for that 4:2:0 cannot carry become the next smaller even size.
  EXPECT_EQ(encodable_dimension(721, 720), 720);
  EXPECT_EQ(encodable_dimension(0, 720), 720);
  EXPECT_EQ(encodable_dimension(4, 720), 16);
}

// The marker stays on the middle line, inside the picture, and off the quadrants' centres.
TEST(TestPattern, MarkerMovesAlongTheMiddleLine) {
  for (auto [w, h] : {std::pair{1920, 1080}, {640, 360}, {352, 288}, {16, 16}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    MarkerPlace first = marker_place(1, w, h);
    for (uint32_t f = 1; f < 400; ++f) {
      MarkerPlace m = marker_place(f, w, h);
      ASSERT_GE(m.x, 0);
      ASSERT_LE(m.x + m.size, w);
      ASSERT_LE(m.y + m.size, h);
      ASSERT_EQ(m.y, first.y);
      if (w >= 64) {
        ASSERT_FALSE(m.y <= h / 4 && h / 4 < m.y + m.size);
      }
    }
    if (w >= 64) {
      EXPECT_NE(marker_place(2, w, h).x, first.x);
    }
  }
}

struct ToneCase {
  const char* name;
  OpusStreamLayout layout;
  int duration_ms;
  // The Opus channel whose tone comes out of the decoder's channel k: FFmpeg's decoder moves the
  // channels of 3 to 8 channel streams from Vorbis order into its own.
  std::vector<int> decoded_from;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
  *os << c.name;
}

class OpusTones : public ::testing::TestWithParam<ToneCase> {};

// One second of packets: all of one length, and each channel's strongest tone is its own.
TEST_P(OpusTones, EachChannelCarriesItsOwnTone) {
  const ToneCase& c = GetParam();
  OpusLayout layout;
  layout.channels = c.layout.channels;
  layout.streams = c.layout.streams;
  layout.coupled = c.layout.coupled;
  layout.mapping = c.layout.mapping;
  std::string error;
  auto encoder = OpusToneEncoder::open(layout, c.duration_ms, &error);
  ASSERT_TRUE(encoder) << error;
  OpusPacketDecoder decoder(c.layout);
  ASSERT_TRUE(decoder.ok());
  for (int i = 0; i < 1000 / c.duration_ms; ++i) {
    auto packet = encoder->next(&error);
    ASSERT_TRUE(packet) << error;
    ASSERT_EQ(packet->size(), static_cast<size_t>(c.layout.channels * 8 * c.duration_ms));
    ASSERT_TRUE(decoder.decode(*packet)) << "packet " << i;
  }
  ASSERT_EQ(decoder.samples().size(), static_cast<size_t>(48000 * c.layout.channels));
  const size_t settle = 48000 / 10;
  ASSERT_EQ(c.decoded_from.size(), static_cast<size_t>(c.layout.channels));
  for (int ch = 0; ch < c.layout.channels; ++ch) {
    SCOPED_TRACE("decoded channel " + std::to_string(ch));
    const int source = c.decoded_from[static_cast<size_t>(ch)];
    const double own = testing::tone_power(decoder.samples(), c.layout.channels, ch, tone_hz(source), settle);
    EXPECT_GT(own, 0.01);  // a 0.3 sine gives 0.0225
    for (int other = 0; other < 8; ++other) {
      if (other == source) continue;
      EXPECT_GT(own, 100 * testing::tone_power(decoder.samples(), c.layout.channels, ch, tone_hz(other), settle))
          << "tone of channel " << other;
    }
    EXPECT_NEAR(testing::crossing_hz(decoder.samples(), c.layout.channels, ch, settle), tone_hz(source), 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OpusTones,
    ::testing::Values(ToneCase{"stereo_5ms", {2, 1, 1, {0, 1}}, 5, {0, 1}},
                      ToneCase{"stereo_10ms", {2, 1, 1, {0, 1}}, 10, {0, 1}},
                      ToneCase{"quad", {4, 2, 2, {0, 1, 2, 3}}, 5, {0, 1, 2, 3}},
                      ToneCase{"surround51", {6, 4, 2, {0, 1, 2, 5, 3, 4}}, 5, {0, 2, 1, 5, 3, 4}},
                      ToneCase{"surround51_one_stream_each", {6, 6, 0, {0, 1, 2, 3, 4, 5}}, 5, {0, 2, 1, 5, 3, 4}},
                      ToneCase{"surround71", {8, 5, 3, {0, 1, 2, 7, 3, 4, 5, 6}}, 5, {0, 2, 1, 7, 5, 6, 3, 4}}),
    [](const ::testing::TestParamInfo<ToneCase>& i) { return std::string(i.param.name); });

// The layouts the host encodes with are the ones a client derives from the advertised
// surround parameters (6 and 8 channels of the normal row reordered on the client side).
TEST(OpusTones, LayoutsFollowWhatTheClientDerives) {
  struct Row {
    int channels;
    bool high_quality;
    int streams, coupled;
    std::vector<int> mapping;
  };
  for (const Row& r : std::vector<Row>{{2, false, 1, 1, {0, 1}},
                                       {2, true, 1, 1, {0, 1}},
                                       {4, false, 2, 2, {0, 1, 2, 3}},
                                       {6, false, 4, 2, {0, 1, 2, 5, 3, 4}},
                                       {6, true, 6, 0, {0, 1, 2, 3, 4, 5}},
                                       {8, false, 5, 3, {0, 1, 2, 7, 3, 4, 5, 6}},
                                       {8, true, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}}}) {
    SCOPED_TRACE(std::to_string(r.channels) + (r.high_quality ? " high quality" : ""));
    auto l = client_opus_layout(r.channels, r.high_quality);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->channels, r.channels);
    EXPECT_EQ(l->streams, r.streams);
    EXPECT_EQ(l->coupled, r.coupled);
    EXPECT_EQ(std::vector<int>(l->mapping.begin(), l->mapping.begin() + r.channels), r.mapping);
  }
  EXPECT_FALSE(client_opus_layout(3, false));
  EXPECT_FALSE(client_opus_layout(12, false));
}

TEST(OpusTones, RefusesDurationsItDoesNotMake) {
  std::string error;
  EXPECT_FALSE(OpusToneEncoder::open(OpusLayout{}, 7, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace standin
