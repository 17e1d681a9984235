/*
 * Checks the session description text that core_sdp_build writes for different hosts, stream
 * settings and codecs. The fixture fills the global core_instance with a working baseline, each
 * test that builds a body changes a few fields, and the builder reads them afresh on every call.
 * Two tests compare whole bodies byte for byte, while others split the body into name and value
 * pairs and look up single rows. A build also writes its choices back into connection.rtsp, so
 * several tests check those fields afterwards. The last test calls core_sdp_add_attribute directly
 * on a list of its own.
 */
#include "connection.h"
#include "core_instance.h"
#include "session_description.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Baseline is a local 1920x1080 H.264 stereo stream at 20000 kbps on host version 7.1.431.0. Tests
// override fields after SetUp and before the first build they check, since a body shows only the
// state at the time of its build.
class Sdp : public CoreTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so nothing it does can overwrite the baseline values below.
    CoreTest::SetUp();
    host("192.168.1.10");
    version(7, 1, 431, 0);
    CORE_STREAM_SETTINGS& s = core_instance.connection.settings;
    s.videoWidth = 1920;
    s.videoHeight = 1080;
    s.frameRate = 60;
    s.videoBitrateKbps = 20000;
    s.maxPacketBytes = 1392;
    s.remoteMode = CORE_REMOTE_MODE_LOCAL;
    s.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    s.videoFormatMask = CORE_VIDEO_FORMAT_H264;
    s.refreshRateX100 = 6000;
    s.colourSpace = 0;
    s.colourRange = 0;
    // The codec rows follow this negotiated format. The codec tests change it alone and leave
    // videoFormatMask at H.264.
    core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H264;
    // Ends up in the closing m=video line, except on a major 3 host, where 47996 is expected
    // whatever is set here.
    core_instance.connection.rtsp.videoPort = 47998;
    core_instance.connection.rtspPort = 48010;
  }
  // A colon in the text selects IPv6, otherwise the address is parsed as IPv4. The storage is
  // cleared first because tests call this again after SetUp, and bytes of the earlier address must
  // not remain in the new one.
  void host(const char* address) {
    std::memset(&core_instance.connection.remoteAddress, 0, sizeof(core_instance.connection.remoteAddress));
    if (std::strchr(address, ':') != nullptr) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&core_instance.connection.remoteAddress);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &in6->sin6_addr);
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, address, &in->sin_addr);
    }
  }
  // The builder picks rows and their spelling by these numbers. A build of -1 brings in the x-ml
  // and x-ss rows.
  void version(int major, int minor, int patch, int build) {
    core_instance.connection.version = CORE_HOST_VERSION{major, minor, patch, build};
  }
  // The tests write to core_instance.connection but the builder is handed
  // rtspHandshake.connection, so the fixture relies on both leading to the same state.
  // clientVersion shows up as the third field of the o= line.
  std::string build(int clientVersion = 14) {
    std::string body;
    EXPECT_TRUE(core_sdp_build(&core_instance.rtspHandshake.connection, clientVersion, &body));
    return body;
  }
  // The attributes in body order, name and value.
  std::vector<std::pair<std::string, std::string>> attributes() {
    std::vector<std::pair<std::string, std::string>> out;
    std::string body = build();
    size_t pos = 0;
    while ((pos = body.find("a=", pos)) != std::string::npos) {
      size_t colon = body.find(':', pos);
      size_t end = body.find(" \r\n", colon);
      out.emplace_back(body.substr(pos + 2, colon - pos - 2), body.substr(colon + 1, end - colon - 1));
      pos = end;
    }
    return out;
  }
  std::map<std::string, std::string> attribute_map() {
    // If a name occurs twice the later value wins. Looking up a missing name with [] yields an
    // empty string and inserts it, so tests for an absent row must use count.
    std::map<std::string, std::string> out;
    for (auto& [name, value] : attributes()) out[name] = value;
    return out;
  }
};

// Fixes row order and spacing as well as values: attribute rows end in a space, the t= line does
// not, and the m= line has two. The bitrate rows hold 80 percent of the configured rate, 20000 to
// 16000.
TEST_F(Sdp, LocalH264StereoOnHost7_1_431IsByteExact) {
  const std::string expected =
      "v=0\r\n"
      "o=android 0 14 IN IPv4 192.168.1.10\r\n"
      "s=NVIDIA Streaming Client\r\n"
      "a=x-nv-video[0].clientViewportWd:1920 \r\n"
      "a=x-nv-video[0].clientViewportHt:1080 \r\n"
      "a=x-nv-video[0].maxFPS:60 \r\n"
      "a=x-nv-video[0].packetSize:1392 \r\n"
      "a=x-nv-video[0].rateControlMode:4 \r\n"
      "a=x-nv-video[0].timeoutLengthMs:7000 \r\n"
      "a=x-nv-video[0].framesWithInvalidRefThreshold:0 \r\n"
      "a=x-nv-video[0].initialBitrateKbps:16000 \r\n"
      "a=x-nv-video[0].initialPeakBitrateKbps:16000 \r\n"
      "a=x-nv-vqos[0].bw.minimumBitrateKbps:16000 \r\n"
      "a=x-nv-vqos[0].bw.maximumBitrateKbps:16000 \r\n"
      "a=x-nv-vqos[0].fec.enable:1 \r\n"
      "a=x-nv-vqos[0].videoQualityScoreUpdateTime:5000 \r\n"
      "a=x-nv-vqos[0].qosTrafficType:5 \r\n"
      "a=x-nv-aqos.qosTrafficType:4 \r\n"
      "a=x-nv-general.featureFlags:135 \r\n"
      "a=x-nv-general.useReliableUdp:13 \r\n"
      "a=x-nv-vqos[0].fec.minRequiredFecPackets:2 \r\n"
      "a=x-nv-vqos[0].bllFec.enable:0 \r\n"
      "a=x-nv-vqos[0].drc.enable:0 \r\n"
      "a=x-nv-general.enableRecoveryMode:0 \r\n"
      "a=x-nv-video[0].videoEncoderSlicesPerFrame:1 \r\n"
      "a=x-nv-clientSupportHevc:0 \r\n"
      "a=x-nv-vqos[0].bitStreamFormat:0 \r\n"
      "a=x-nv-video[0].dynamicRangeMode:0 \r\n"
      "a=x-nv-video[0].maxNumReferenceFrames:1 \r\n"
      "a=x-nv-video[0].clientRefreshRateX100:6000 \r\n"
      "a=x-nv-audio.surround.numChannels:2 \r\n"
      "a=x-nv-audio.surround.channelMask:3 \r\n"
      "a=x-nv-audio.surround.enable:0 \r\n"
      "a=x-nv-audio.surround.AudioQuality:0 \r\n"
      "a=x-nv-aqos.packetDuration:5 \r\n"
      "a=x-nv-video[0].encoderCscMode:0 \r\n"
      "t=0 0\r\n"
      "m=video 47998  \r\n";
  EXPECT_EQ(expected, build());
  // Values the build stores for later use. With no video encryption the packet size passes through
  // unchanged at 1392.
  EXPECT_EQ(5, core_instance.connection.rtsp.audioPacketDurationMs);
  EXPECT_FALSE(core_instance.connection.rtsp.highQualityAudio);
  EXPECT_FALSE(core_instance.connection.rtsp.audioEncrypted);
  EXPECT_EQ(1392, core_instance.connection.rtsp.videoPacketBytes);
  EXPECT_EQ(1392, core_instance.connection.settings.maxPacketBytes);
}

// Here the IPv6 address appears in brackets, and the remote bitrate is 10000 * 0.8 - 500 = 7500.
// The whole body is compared because x-nv-video[0].rateControlMode occurs twice with different
// values, which attribute_map would merge into one.
TEST_F(Sdp, Major3HostIsByteExact) {
  version(3, 0, 0, 0);
  host("fe80::1");
  core_instance.connection.settings.remoteMode = CORE_REMOTE_MODE_REMOTE;
  core_instance.connection.settings.videoBitrateKbps = 10000;
  const std::string expected =
      "v=0\r\n"
      "o=android 0 10 IN IPv6 [fe80::1]\r\n"
      "s=NVIDIA Streaming Client\r\n"
      "a=x-nv-video[0].clientViewportWd:1920 \r\n"
      "a=x-nv-video[0].clientViewportHt:1080 \r\n"
      "a=x-nv-video[0].maxFPS:60 \r\n"
      "a=x-nv-video[0].packetSize:1392 \r\n"
      "a=x-nv-video[0].rateControlMode:4 \r\n"
      "a=x-nv-video[0].timeoutLengthMs:7000 \r\n"
      "a=x-nv-video[0].framesWithInvalidRefThreshold:0 \r\n"
      "a=x-nv-video[0].averageBitrate:4 \r\n"
      "a=x-nv-video[0].peakBitrate:4 \r\n"
      "a=x-nv-vqos[0].bw.minimumBitrate:7500 \r\n"
      "a=x-nv-vqos[0].bw.maximumBitrate:7500 \r\n"
      "a=x-nv-vqos[0].fec.enable:1 \r\n"
      "a=x-nv-vqos[0].videoQualityScoreUpdateTime:5000 \r\n"
      "a=x-nv-vqos[0].qosTrafficType:0 \r\n"
      "a=x-nv-aqos.qosTrafficType:0 \r\n"
      "a=x-nv-general.serverAddress:[fe80::1] \r\n"
      "a=x-nv-general.featureFlags:BwAA \r\n"
      "a=x-nv-video[0].transferProtocol:AQAA \r\n"
      "a=x-nv-video[1].transferProtocol:AQAA \r\n"
      "a=x-nv-video[2].transferProtocol:AQAA \r\n"
      "a=x-nv-video[3].transferProtocol:AQAA \r\n"
      "a=x-nv-video[0].rateControlMode:BAAA \r\n"
      "a=x-nv-video[1].rateControlMode:BQAA \r\n"
      "a=x-nv-video[2].rateControlMode:BQAA \r\n"
      "a=x-nv-video[3].rateControlMode:BQAA \r\n"
      "a=x-nv-vqos[0].bw.flags:14083 \r\n"
      "a=x-nv-vqos[0].videoQosMaxConsecutiveDrops:0 \r\n"
      "a=x-nv-vqos[1].videoQosMaxConsecutiveDrops:0 \r\n"
      "a=x-nv-vqos[2].videoQosMaxConsecutiveDrops:0 \r\n"
      "a=x-nv-vqos[3].videoQosMaxConsecutiveDrops:0 \r\n"
      "t=0 0\r\n"
      "m=video 47996  \r\n";
  EXPECT_EQ(expected, build(10));
  // The duration is set to 5 even though this body has no packetDuration row.
  EXPECT_EQ(5, core_instance.connection.rtsp.audioPacketDurationMs);
}

// Major 4 puts a full RTSP URL with rtspPort in serverAddress, where major 3 has the bare address.
// It also uses bitrate names without the Kbps ending.
TEST_F(Sdp, Major4HostNamesServerAddressAndSkipsNewerRows) {
  version(4, 1, 0, 0);
  auto a = attribute_map();
  EXPECT_EQ("rtsp://192.168.1.10:48010", a["x-nv-general.serverAddress"]);
  EXPECT_EQ("16000", a["x-nv-vqos[0].bw.minimumBitrate"]);
  EXPECT_EQ(0u, a.count("x-nv-video[0].averageBitrate"));  // local stream
  EXPECT_EQ(0u, a.count("x-nv-general.useReliableUdp"));
  EXPECT_EQ(0u, a.count("x-nv-vqos[0].drc.enable"));
  EXPECT_EQ("1", a["x-nv-video[0].videoEncoderSlicesPerFrame"]);
  EXPECT_EQ("2", a["x-nv-audio.surround.numChannels"]);
  EXPECT_EQ(0u, a.count("x-nv-aqos.packetDuration"));
  EXPECT_NE(std::string::npos, build().find("m=video 47998  \r\n"));
}

TEST_F(Sdp, BitrateDerivation) {
  // The rate is 80 percent of the setting, rounded down and capped at 100000, so 200000 gives
  // 100000 and not 160000. Remote streams give up another 500 unless too little is left: 1252
  // becomes 1001 and then 501, while 626 becomes 500 and stays there.
  struct Case {
    int kbps, remote;
    const char* expected;
  } cases[] = {{20000, 0, "16000"}, {20000, 1, "15500"}, {200000, 0, "100000"},
               {600, 1, "480"},     {626, 1, "500"},     {1252, 1, "501"}};
  for (const auto& c : cases) {
    core_instance.connection.settings.videoBitrateKbps = c.kbps;
    // The table's 0 and 1 go straight into remoteMode, so they must match the values the builder
    // takes as local and remote.
    core_instance.connection.settings.remoteMode = c.remote;
    auto a = attribute_map();
    EXPECT_EQ(c.expected, a["x-nv-video[0].initialBitrateKbps"]) << c.kbps << " remote " << c.remote;
    if (c.remote) {
      EXPECT_EQ("0", a["x-nv-vqos[0].qosTrafficType"]);
      EXPECT_EQ("0", a["x-nv-aqos.qosTrafficType"]);
    }
  }
}

TEST_F(Sdp, DynamicResolutionTableOnNewerHostsAndSmallStreams) {
  // Both conditions are needed: patch 446 or later, and a small picture. 640x480 fails at patch
  // 445, and 720x540 is already too large. 1920x500 passes, so a low height is enough whatever the
  // width.
  struct Case {
    int w, h, patch;
    const char* drc;
  } cases[] = {{640, 480, 446, "1"}, {720, 540, 446, "0"}, {640, 480, 445, "0"}, {1920, 500, 446, "1"}};
  for (const auto& c : cases) {
    core_instance.connection.settings.videoWidth = c.w;
    core_instance.connection.settings.videoHeight = c.h;
    version(7, 1, c.patch, 0);
    auto a = attribute_map();
    EXPECT_EQ(c.drc, a["x-nv-vqos[0].drc.enable"]) << c.w << "x" << c.h << " patch " << c.patch;
    // The tableType row exists only when the feature is on. The std::string wrapper makes this a
    // comparison of text, not of pointers.
    EXPECT_EQ(std::string(c.drc) == "1" ? 1u : 0u, a.count("x-nv-vqos[0].drc.tableType"));
  }
}

TEST_F(Sdp, HevcAndAv1Rows) {
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H265;
  // 407 and 408 sit on either side of the limit: up to 407 an HEVC stream gets
  // encoderFeatureSetting 0 and a log message, from 408 the row is gone.
  version(7, 1, 407, 0);
  auto a = attribute_map();
  EXPECT_EQ("1", a["x-nv-clientSupportHevc"]);
  EXPECT_EQ("1", a["x-nv-vqos[0].bitStreamFormat"]);
  EXPECT_EQ("0", a["x-nv-video[0].encoderFeatureSetting"]);
  EXPECT_TRUE(CoreLog::contains("Disabling split encode for HEVC on older GFE version"));
  version(7, 1, 408, 0);
  EXPECT_EQ(0u, attribute_map().count("x-nv-video[0].encoderFeatureSetting"));

  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_AV1_MAIN10;
  // One mask carries both the reference frame flag and the slice count. The flag turns
  // maxNumReferenceFrames from the baseline 1 into 0, and the 4 reappears as the slices per frame.
  core_instance.connection.video.videoCapabilityMask = CAPABILITY_RFI_AV1 | CAPABILITY_SLICES_PER_FRAME(4);
  a = attribute_map();
  EXPECT_EQ("2", a["x-nv-vqos[0].bitStreamFormat"]);
  EXPECT_EQ(0u, a.count("x-nv-clientSupportHevc"));
  EXPECT_EQ("1", a["x-nv-video[0].dynamicRangeMode"]);
  EXPECT_EQ("0", a["x-nv-video[0].maxNumReferenceFrames"]);
  EXPECT_EQ("4", a["x-nv-video[0].videoEncoderSlicesPerFrame"]);
}

// Patch 430 is the last before the 431 layout, which has bllFec rows, no repairPercent and
// useReliableUdp 13 in place of 1. The percentage drops to 5 at 3840x2160, and one line less of
// height keeps it at 20.
TEST_F(Sdp, OlderHostsRepairPercentByResolution) {
  version(7, 1, 430, 0);
  struct Case {
    int w, h;
    const char* percent;
  } cases[] = {{3840, 2160, "5"}, {3840, 2159, "20"}, {1920, 1080, "20"}};
  for (const auto& c : cases) {
    core_instance.connection.settings.videoWidth = c.w;
    core_instance.connection.settings.videoHeight = c.h;
    auto a = attribute_map();
    EXPECT_EQ(c.percent, a["x-nv-vqos[0].fec.repairPercent"]) << c.w << "x" << c.h;
    EXPECT_EQ("1", a["x-nv-general.useReliableUdp"]);
    EXPECT_EQ("1", a["x-nv-ri.useControlChannel"]);
    EXPECT_EQ(0u, a.count("x-nv-vqos[0].bllFec.enable"));
  }
}

TEST_F(Sdp, AlternativeHostEncryptionAndPacketSize) {
  version(7, 1, 431, -1);
  core_instance.connection.rtsp.encryptionSupported = CORE_ENCRYPTION_CONTROL;
  core_instance.connection.rtsp.encryptionRequested = CORE_ENCRYPTION_VIDEO;
  // The client asks for no encryption, yet the host's support for control and its request for
  // video still give encryptionEnabled 3.
  core_instance.connection.settings.encryptionMask = 0;
  core_instance.connection.rtsp.negotiatedVideoFormat = CORE_VIDEO_FORMAT_H265_REXT8_444;
  auto list = attributes();
  // Stops the test before a short list is indexed. The extra rows must come first, so they are
  // checked by position.
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ("x-ml-general.featureFlags", list[0].first);
  EXPECT_EQ("3", list[0].second);
  EXPECT_EQ("x-ss-general.encryptionEnabled", list[1].first);
  EXPECT_EQ("3", list[1].second);
  EXPECT_EQ("x-ss-video[0].chromaSamplingType", list[2].first);
  EXPECT_EQ("1", list[2].second);
  EXPECT_TRUE(CoreLog::contains("Enabling video encryption by host request despite client opt-out"));
  // Encrypted video leaves 32 bytes less per packet, 1392 - 32 = 1360. The reduction goes to the
  // rtsp field and the packetSize row, while the setting keeps its value, so repeated builds do
  // not shrink it further.
  EXPECT_EQ(1392 - 32, core_instance.connection.rtsp.videoPacketBytes);
  EXPECT_EQ(1392, core_instance.connection.settings.maxPacketBytes);
  std::map<std::string, std::string> a(list.begin(), list.end());
  EXPECT_EQ("1360", a["x-nv-video[0].packetSize"]);
  // The configured rate is sent as it was set, without the 80 percent step.
  EXPECT_EQ("20000", a["x-ml-video.configuredBitrateKbps"]);
}

TEST_F(Sdp, AudioEncryptionAndQualityChoices) {
  // Audio encryption asked by the client sets the feature flags to 167.
  core_instance.connection.settings.encryptionMask = CORE_ENCRYPT_AUDIO;
  // 167 is the baseline 135 plus 32.
  EXPECT_EQ("167", attribute_map()["x-nv-general.featureFlags"]);
  EXPECT_TRUE(core_instance.connection.rtsp.audioEncrypted);
  core_instance.connection.settings.encryptionMask = 0;
  // Cleared along with the mask so that the table below starts from the unencrypted state.
  core_instance.connection.rtsp.audioEncrypted = false;

  // High quality needs surround sound, host support, enough bitrate and no NORMAL_QUALITY_AUDIO
  // flag; 14999 kbps is too low. That flag also forces 10 ms packets at 20000 kbps, whereas
  // FLEXIBLE_AUDIO_DURATION gives 10 ms at 4000 but 5 ms at 5000.
  struct Case {
    int channels, kbps, caps;
    bool hqAvailable;
    const char* quality;
    int duration;
  } cases[] = {
      {6, 20000, 0, true, "1", 5},
      {6, 20000, CAPABILITY_NORMAL_QUALITY_AUDIO, true, "0", 10},
      {6, 14999, 0, true, "0", 5},
      {6, 20000, 0, false, "0", 5},
      {2, 4000, CAPABILITY_FLEXIBLE_AUDIO_DURATION, true, "0", 10},
      {2, 5000, CAPABILITY_FLEXIBLE_AUDIO_DURATION, true, "0", 5},
  };
  for (const auto& c : cases) {
    // The mask has one bit per channel: 0x3F sets six, 0x3 sets two.
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(c.channels, c.channels == 6 ? 0x3F : 0x3);
    core_instance.connection.settings.videoBitrateKbps = c.kbps;
    core_instance.connection.audio.audioCapabilityMask = c.caps;
    core_instance.connection.rtsp.highQualityAvailable = c.hqAvailable;
    auto a = attribute_map();
    EXPECT_EQ(c.quality, a["x-nv-audio.surround.AudioQuality"]) << c.channels << " " << c.kbps << " " << c.caps;
    EXPECT_EQ(std::to_string(c.duration), a["x-nv-aqos.packetDuration"]);
    EXPECT_EQ(c.duration, core_instance.connection.rtsp.audioPacketDurationMs);
    EXPECT_EQ(c.channels >= 3 ? "1" : "0", a["x-nv-audio.surround.enable"]);
  }
}

// A name of 128 characters fits and 129 is refused with -1. The refused entry is not stored and
// the list stays usable, so "second" lands at index 1. An empty value is accepted.
TEST_F(Sdp, AttributeNamesOverLimitFailTheList) {
  CORE_SDP_ATTRIBUTES list;
  EXPECT_EQ(0, core_sdp_add_attribute(&list, std::string(128, 'n').c_str(), "v"));
  EXPECT_EQ(-1, core_sdp_add_attribute(&list, std::string(129, 'n').c_str(), "v"));
  EXPECT_EQ(0, core_sdp_add_attribute(&list, "second", ""));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("second", list[1].name);
  EXPECT_EQ("", list[1].value);
}

}  // namespace
