/*
 * Checks how the core turns a DESCRIBE answer and a Transport option into negotiated results. The
 * fixture puts client settings into the global core_instance, read() hands a payload to the
 * parser, and the tests look at the return code, the results and the log. Those are shared by
 * successive reads within a test, so settings must be in place before a read and results checked
 * before the next one. Server port parsing is tested apart, on hand-built options without the
 * fixture.
 */
#include "connection.h"
#include "core_instance.h"
#include "rtsp.h"
#include "rtsp_handshake.h"
#include "test_support.h"

#include <string>

namespace {

class Describe : public CoreTest {
 protected:
  // Baseline of 1080p, stereo and H.264 only, so a test changes just the settings it is about.
  void SetUp() override {
    CoreTest::SetUp();
    core_instance.connection.settings.videoWidth = 1920;
    core_instance.connection.settings.videoHeight = 1080;
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    core_instance.connection.settings.videoFormatMask = CORE_VIDEO_FORMAT_H264;
  }
  int read(const std::string& payload, int32_t serverCodecs = 0x1) {
    return core_rtsp_read_describe(&core_instance.rtspHandshake.connection, payload.c_str(), serverCodecs);
  }
  // Bound once to the global results, so it shows whatever the latest read() left there.
  CORE_RTSP_RESULTS& r = core_instance.connection.rtsp;
};

TEST_F(Describe, VideoCodecChoice) {
  const std::string hevc = "a=fmtp:96 sprop-parameter-sets=AAAAAUAB\r\n";
  const std::string av1 = "a=rtpmap:98 AV1/90000\r\n";
  // A codec needs both sides: client 0x0301 gets Main10 from host mask 0x301 but falls back to
  // plain H265 with 0x101. The payload counts too, as the first row has matching masks and still
  // ends at H264. AV1 comes first when the payload names both, and its 8-bit main format is chosen
  // even with a host mask of 0.
  struct Case {
    int clientFormats;
    int32_t hostCodecs;
    std::string payload;
    int expected;
  } cases[] = {
      {0x0101, 0x101, "a=rtpmap:96 H264/90000\r\n", CORE_VIDEO_FORMAT_H264},  // no HEVC parameter sets
      {0x0101, 0x101, hevc, CORE_VIDEO_FORMAT_H265},
      {0x0301, 0x301, hevc, CORE_VIDEO_FORMAT_H265_MAIN10},
      {0x0301, 0x101, hevc, CORE_VIDEO_FORMAT_H265},
      {0x0F01, 0x100000, hevc, CORE_VIDEO_FORMAT_H265_REXT10_444},
      {0x0501, 0x80000, hevc, CORE_VIDEO_FORMAT_H265_REXT8_444},
      {0xF101, 0x400000, av1 + hevc, CORE_VIDEO_FORMAT_AV1_HIGH10_444},
      {0x3101, 0x20000, av1, CORE_VIDEO_FORMAT_AV1_MAIN10},
      {0x5101, 0x200000, av1, CORE_VIDEO_FORMAT_AV1_HIGH8_444},
      {0x1101, 0x0, av1, CORE_VIDEO_FORMAT_AV1_MAIN8},
      {0x0005, 0x40000, "", CORE_VIDEO_FORMAT_H264_HIGH8_444},
      {0x0005, 0x1, "", CORE_VIDEO_FORMAT_H264},
  };
  for (const auto& c : cases) {
    core_instance.connection.settings.videoFormatMask = c.clientFormats;
    ASSERT_EQ(0, read(c.payload, c.hostCodecs));
    EXPECT_EQ(c.expected, r.negotiatedVideoFormat) << std::hex << c.clientFormats << " " << c.hostCodecs;
  }
  // An H264-only client asking for a width of 4097 must be warned. Only the log is checked here,
  // not the return code.
  core_instance.connection.settings.videoFormatMask = CORE_VIDEO_FORMAT_H264;
  core_instance.connection.settings.videoWidth = 4097;
  CoreLog::take();
  read("");
  EXPECT_TRUE(CoreLog::contains("WARNING: Host PC doesn't support HEVC."));
}

TEST_F(Describe, FeatureFlagsRfiAndEncryption) {
  ASSERT_EQ(0, read("a=x-nv-video[0].refPicInvalidation:1\r\na=x-ss-general.featureFlags: 0x1F\r\n"
                    "a=x-ss-general.encryptionSupported:7\r\na=x-ss-general.encryptionRequested:010\r\n"));
  EXPECT_TRUE(r.hostSupportsRfi);
  EXPECT_EQ(0x1Fu, r.hostFeatureFlags);
  // Requested 8 (binary 1000) shares no bit with supported 7 (0111), and nothing is expected to be
  // enabled.
  EXPECT_EQ(7u, r.encryptionSupported);
  EXPECT_EQ(8u, r.encryptionRequested);  // octal
  EXPECT_EQ(0u, r.encryptionEnabled);
  CoreLog::take();
  // A second read must not keep values from the first. The attribute name without a colon and
  // value counts as 0.
  ASSERT_EQ(0, read("a=x-ss-general.featureFlags\r\n"));
  EXPECT_FALSE(r.hostSupportsRfi);
  EXPECT_EQ(0u, r.hostFeatureFlags);
  EXPECT_TRUE(CoreLog::contains("Reference frame invalidation is not supported by this host"));
}

TEST_F(Describe, OpusLayouts) {
  // The digits are channels, streams, coupled streams, then one mapping digit per channel: 2, 1, 1
  // and mapping 0 1.
  ASSERT_EQ(0, read("a=fmtp:97 surround-params=21101\r\n"));
  EXPECT_EQ(2, r.opusConfig.channel_count);
  EXPECT_EQ(1, r.opusConfig.streams);
  EXPECT_EQ(1, r.opusConfig.coupled_streams);
  EXPECT_EQ(48000, r.opusConfig.sample_rate);
  EXPECT_FALSE(r.highQualityAvailable);

  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(6, 0x3F);
  // The first entry for the channel count is the normal layout, the second the high-quality one.
  // In 642012345 the last mapping digit moves to index 3 and the digits 3 and 4 shift up, while
  // the high-quality mapping keeps its order.
  ASSERT_EQ(0, read("a=fmtp:97 surround-params=642012345\r\na=fmtp:97 surround-params=660012345\r\n"));
  EXPECT_EQ(6, r.opusConfig.channel_count);
  EXPECT_EQ(4, r.opusConfig.streams);
  EXPECT_EQ(2, r.opusConfig.coupled_streams);
  const uint8_t reordered[6] = {0, 1, 2, 5, 3, 4};
  EXPECT_EQ(0, memcmp(reordered, r.opusConfig.mapping, 6));
  EXPECT_TRUE(r.highQualityAvailable);
  EXPECT_EQ(6, r.opusConfigHighQuality.streams);
  EXPECT_EQ(0, r.opusConfigHighQuality.coupled_streams);
  const uint8_t straight[6] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(0, memcmp(straight, r.opusConfigHighQuality.mapping, 6));

  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(8, 0xFF);
  ASSERT_EQ(0, read("a=fmtp:97 surround-params=85301234567\r\n"));
  // Same move with eight channels: the final 7 lands at index 3 and 3 to 6 follow.
  const uint8_t eight[8] = {0, 1, 2, 7, 3, 4, 5, 6};
  EXPECT_EQ(0, memcmp(eight, r.opusConfig.mapping, 8));
}

TEST_F(Describe, SurroundFallbacksAndBadDigits) {
  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(6, 0x3F);
  // Without parameters, six channels get a built-in layout whose mapping is used as it stands;
  // eight channels have none and give -4.
  ASSERT_EQ(0, read("v=0\r\n"));
  EXPECT_EQ(4, r.opusConfig.streams);
  const uint8_t fixed[6] = {0, 4, 1, 5, 2, 3};
  EXPECT_EQ(0, memcmp(fixed, r.opusConfig.mapping, 6));
  EXPECT_TRUE(CoreLog::contains("No surround parameters found for channel count: 6"));

  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(8, 0xFF);
  EXPECT_EQ(-4, read("v=0\r\n"));

  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(6, 0x3F);
  // The code tells which part failed: -1 channel or stream count, -2 coupled count, -3 mapping. In
  // 64012 the digits 1 and 2 fill indexes 0 and 1, so index 2 is missing.
  EXPECT_EQ(-1, read("a=fmtp:97 surround-params=6x"));
  EXPECT_EQ(-2, read("a=fmtp:97 surround-params=64"));
  EXPECT_EQ(-3, read("a=fmtp:97 surround-params=64012"));
  EXPECT_TRUE(CoreLog::contains("Invalid mapping value at 2: "));
  EXPECT_EQ(-3, read("a=fmtp:97 surround-params=642012345\r\na=fmtp:97 surround-params=6601x"));

  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(9, 0x1FF);
  EXPECT_EQ(-1, read("a=fmtp:97 surround-params=9"));
  EXPECT_TRUE(CoreLog::contains("Invalid channel count: 9"));
  // Called directly because read() takes a std::string and cannot pass null.
  EXPECT_EQ(-1, core_rtsp_read_describe(&core_instance.rtspHandshake.connection, nullptr, 1));
}

// Layouts whose digits are well formed but that no Opus decoder would take.
TEST_F(Describe, OpusLayoutsOutOfRangeAreRefused) {
  // Decoded channels are streams plus coupled streams, and a mapping digit must be below that sum.
  // For 84101234567 it is 4 + 1 = 5, so the digit 5 at index 5 is the first refused.
  struct Case {
    int channels;
    const char* payload;
    int code;
    const char* log;
  } cases[] = {
      {6, "a=fmtp:97 surround-params=602012345", -1, "Invalid stream count for 6 channels: 0"},
      {6, "a=fmtp:97 surround-params=623012345", -2, "Invalid coupled stream count for 2 streams: 3"},
      {6, "a=fmtp:97 surround-params=642012346", -3, "Invalid mapping value at 5: 6 (only 6 decoded channels)"},
      {8, "a=fmtp:97 surround-params=84101234567", -3, "Invalid mapping value at 5: 5 (only 5 decoded channels)"},
      // The high-quality layout is held to the same rules.
      {6, "a=fmtp:97 surround-params=642012345 a=fmtp:97 surround-params=600012345", -1,
       "Invalid stream count for 6 channels: 0"},
      {1, "a=fmtp:97 surround-params=1102", -3, "Invalid mapping value at 0: 2 (only 1 decoded channels)"},
      {0, "a=fmtp:97 surround-params=0", -1, "Invalid channel count: 0"},
  };
  for (const auto& c : cases) {
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(c.channels, 0x3F);
    CoreLog::take();
    EXPECT_EQ(c.code, read(c.payload)) << c.payload;
    EXPECT_TRUE(CoreLog::contains(c.log)) << c.payload;
    // Holds also for the row whose normal layout is valid and only the high-quality one fails.
    EXPECT_FALSE(r.highQualityAvailable) << c.payload;
  }
  // A mono layout, the smallest one, still passes.
  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(1, 0x4);
  ASSERT_EQ(0, read("a=fmtp:97 surround-params=1100"));
  EXPECT_EQ(1, r.opusConfig.streams);
  EXPECT_EQ(0, r.opusConfig.coupled_streams);
}

TEST(ServerPort, AcceptsOnlyPortsInRange) {
  // The range must be checked before narrowing to 16 bits: 70000 would wrap to 4464 and look
  // valid.
  struct Case {
    const char* transport;
    bool ok;
    uint16_t port;
  } cases[] = {
      {"unicast;server_port=48000-48001", true, 48000},
      {"server_port=1", true, 1},
      {"server_port=65535", true, 65535},
      {"server_port=0", false, 0},
      {"server_port=70000", false, 0},
      {"server_port=", false, 0},
      {"client_port=5000", false, 0},
      {"server_port=99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // The casts drop const from string literals, so the parser may only read these texts.
    CORE_RTSP_OPTION option{0, const_cast<char*>("Transport"), const_cast<char*>(c.transport), nullptr};
    uint16_t port = 0;
    EXPECT_EQ(c.ok, core_rtsp_parse_server_port(&option, &port)) << c.transport;
    // The 0 in refused rows is a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(c.port, port) << c.transport;
    }
  }
  uint16_t port = 0;
  EXPECT_FALSE(core_rtsp_parse_server_port(nullptr, &port));
}

}  // namespace
