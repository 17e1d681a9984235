/*
 * Checks what a host version implies for the protocol, what the built-in profiles claim, and the
 * two SDP texts that host and client exchange. The version tests call the gate functions with
 * versions made by V() on both sides of each threshold. The DESCRIBE test builds offers with
 * build_describe_sdp and searches the text as a client would. The ANNOUNCE tests write a body with
 * client_announce or by hand and pass it to parse_announce; negotiate then combines the parsed
 * result with a version, so one body can give different settings for different hosts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "host_version.h"
#include "profiles.h"
#include "sdp.h"

namespace standin {
namespace {

// The fourth number defaults to 0, which is not an alternative host; rows that need one pass -1.
HostVersion V(int a, int b, int c, int d = 0) {
  return HostVersion{a, b, c, d};
}

TEST(HostVersion, ParsesAndGates) {
  // The fourth number may be negative, and text() must give back the same string that was parsed.
  auto v = HostVersion::parse("7.1.431.-1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->build, -1);
  EXPECT_TRUE(v->alternative());
  EXPECT_EQ(v->text(), "7.1.431.-1");
  // Refused are a version with too few numbers and one with letters left over after a number: "0x"
  // is not read as 0.
  EXPECT_FALSE(HostVersion::parse("7.1"));
  EXPECT_FALSE(HostVersion::parse("7.1.431.0x"));
  EXPECT_TRUE(V(7, 1, 431).at_least(7, 1, 415));
  // A higher second number wins whatever the third one is: 7.2.0 passes even 7.1.9999, and below
  // 7.0.500 fails even 7.1.0.
  for (int n : {0, 431, 9999}) EXPECT_TRUE(V(7, 2, 0).at_least(7, 1, n));
  for (int n : {0, 415, 431}) EXPECT_FALSE(V(7, 0, 500).at_least(7, 1, n));
}

TEST(HostVersion, BehaviourFollowsTheVersion) {
  struct Row {
    HostVersion v;
    ControlGeneration gen;
    bool enet, encrypted, audio_fec, multi, ping;
  };
  // The rows sit in pairs around each change. From 7.1.430 to 431 the generation becomes G7E and
  // encryption and multi FEC come on; from 414 to 415 audio FEC and the periodic ping come on;
  // from 403 to 404 RTSP over ENet goes off. ENet is a range, not a lower bound, as 4.0.100 does
  // not use it either. The first two rows differ only in the fourth number, which must not matter
  // to these functions.
  const std::vector<Row> rows = {
      {V(7, 1, 431, -1), ControlGeneration::G7E, false, true, true, true, true},
      {V(7, 1, 431), ControlGeneration::G7E, false, true, true, true, true},
      {V(7, 1, 430), ControlGeneration::G6, false, false, true, false, true},
      {V(7, 1, 415), ControlGeneration::G6, false, false, true, false, true},
      {V(7, 1, 414), ControlGeneration::G6, false, false, false, false, false},
      {V(7, 1, 404), ControlGeneration::G6, false, false, false, false, false},
      {V(7, 1, 403), ControlGeneration::G6, true, false, false, false, false},
      {V(6, 0, 100), ControlGeneration::G6, true, false, false, false, false},
      {V(5, 0, 100), ControlGeneration::G5, true, false, false, false, false},
      {V(4, 0, 100), ControlGeneration::G4, false, false, false, false, false},
      {V(8, 0, 0), ControlGeneration::G7E, false, true, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v.text());
    EXPECT_EQ(control_generation(r.v), r.gen);
    EXPECT_EQ(rtsp_over_enet(r.v), r.enet);
    EXPECT_EQ(control_encrypted(r.v), r.encrypted);
    EXPECT_EQ(audio_fec_enabled(r.v), r.audio_fec);
    EXPECT_EQ(multi_fec(r.v), r.multi);
    EXPECT_EQ(periodic_ping(r.v), r.ping);
  }
  // The type numbers depend on the generation: the same start_a message is 0x0302 for G7E but
  // 0x0305 for G6, so a number means nothing without its generation.
  EXPECT_EQ(control_types(ControlGeneration::G7E).start_a, 0x0302);
  EXPECT_EQ(control_types(ControlGeneration::G6).start_a, 0x0305);
  EXPECT_EQ(control_types(ControlGeneration::G6).termination, 0x0100);
  EXPECT_EQ(control_types(ControlGeneration::G7E).termination, 0x0109);
  EXPECT_EQ(control_types(ControlGeneration::G5).input_data, 0x0207);
  EXPECT_EQ(control_types(ControlGeneration::G6).trigger_rumble, 0xFFFF);
}

TEST(HostVersion, FrameHeaderLengths) {
  struct Row {
    HostVersion v;
    // one is the length when the second argument is true, other the length when it is false.
    int one, other;
  };
  // The length does not simply grow with the version: builds 320 to 349 of 7.1 have 12 bytes,
  // while 319 and 350 both have 8. With false it then steps to 24 at 415, 41 at 446 and 44 at 450.
  // 7.2.0 counts as later than 7.1.450, so it gets 44 too.
  const std::vector<Row> rows = {
      {V(7, 1, 450), 8, 44},  {V(7, 2, 0), 8, 44},    {V(7, 1, 449), 8, 41}, {V(7, 1, 446), 8, 41},
      {V(7, 1, 445), 8, 24},  {V(7, 1, 415), 8, 24},  {V(7, 1, 414), 8, 8},  {V(7, 1, 350), 8, 8},
      {V(7, 1, 349), 12, 12}, {V(7, 1, 320), 12, 12}, {V(7, 1, 319), 8, 8},  {V(5, 0, 0), 8, 8},
      {V(4, 9, 9), 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(frame_header_length(r.v, true), r.one) << r.v.text();
    EXPECT_EQ(frame_header_length(r.v, false), r.other) << r.v.text();
  }
}

TEST(Profiles, CoverTheHostGenerationsTheyClaim) {
  const Profile* alt = find_profile("alt-431");
  const Profile* gfe = find_profile("gfe-431");
  const Profile* old = find_profile("gfe-403");
  // The lines below dereference all three pointers, so a profile that is not found must end the
  // test here.
  ASSERT_TRUE(alt && gfe && old);
  // The number is fixed on purpose of coverage: a new profile makes this fail until the test is
  // extended.
  EXPECT_EQ(profiles().size(), 3u);
  EXPECT_FALSE(find_profile("nope"));

  EXPECT_EQ(alt->version.text(), "7.1.431.-1");
  EXPECT_EQ(alt->scheme, "rtspenc");
  EXPECT_TRUE(control_encrypted(alt->version));
  // The short control IV is negotiated through the control bit of the offered encryption.
  EXPECT_EQ(alt->encryption_supported & 0x1, 0x1u);

  EXPECT_EQ(gfe->version.text(), "7.1.431.0");
  EXPECT_EQ(gfe->scheme, "rtsp");
  EXPECT_TRUE(control_encrypted(gfe->version));
  EXPECT_FALSE(gfe->version.alternative());  // hence the 16-byte control IV

  EXPECT_EQ(old->version.text(), "7.1.403.0");
  EXPECT_EQ(old->scheme, "rtspru");
  // 403 is the last 7.1 build in the table above that speaks RTSP over ENet, which goes with the
  // rtspru scheme.
  EXPECT_TRUE(rtsp_over_enet(old->version));
  EXPECT_FALSE(control_encrypted(old->version));
  EXPECT_FALSE(audio_fec_enabled(old->version));
  EXPECT_TRUE(audio_fec_enabled(gfe->version));
}

// How the client reads a number after "name" and the next ':' (automatic base).
long long client_number(const std::string& sdp, const std::string& name) {
  // This is a plain substring search and the first hit counts. A missing name gives 0, the same as
  // a written 0, so the numbers expected from it below are all nonzero.
  size_t at = sdp.find(name);
  if (at == std::string::npos) return 0;
  size_t colon = sdp.find(':', at);
  if (colon == std::string::npos) return 0;
  // Base 0 reads a leading 0x as hexadecimal and a leading 0 as octal. Reading stops at the first
  // character that is no digit, so the rest of the SDP behind the number does not matter.
  return std::strtoll(sdp.c_str() + colon + 1, nullptr, 0);
}

TEST(DescribeSdp, HoldsWhatTheClientLooksFor) {
  DescribeOffer alt;
  alt.alternative = true;
  alt.hevc = true;
  alt.feature_flags = 3;
  alt.encryption_supported = 7;
  alt.encryption_requested = 2;
  std::string s = build_describe_sdp(alt);
  EXPECT_EQ(client_number(s, "x-ss-general.featureFlags"), 3);
  EXPECT_EQ(client_number(s, "x-ss-general.encryptionSupported"), 7);
  EXPECT_EQ(client_number(s, "x-ss-general.encryptionRequested"), 2);
  EXPECT_NE(s.find("x-nv-video[0].refPicInvalidation"), std::string::npos);
  // Serves as the sign of HEVC: the text must be there with hevc set and absent from the second
  // offer, which does not set it.
  EXPECT_NE(s.find("sprop-parameter-sets=AAAAAU"), std::string::npos);
  EXPECT_EQ(s.find("AV1/90000"), std::string::npos);

  DescribeOffer gfe;
  gfe.ref_pic_invalidation = false;
  gfe.av1 = true;
  s = build_describe_sdp(gfe);
  // Without the alternative flag not a single x-ss- attribute may appear, so the search is for the
  // bare prefix.
  EXPECT_EQ(s.find("x-ss-"), std::string::npos);
  EXPECT_EQ(s.find("refPicInvalidation"), std::string::npos);
  EXPECT_EQ(s.find("sprop-parameter-sets=AAAAAU"), std::string::npos);
  EXPECT_NE(s.find("AV1/90000"), std::string::npos);

  // Surround layouts as the client reads them: after "surround-params=<channels>" come the stream
  // count, the coupled count and one mapping digit per channel; a second occurrence is the
  // high-quality layout.
  for (int channels : {4, 6, 8}) {
    // The key ends with the channel count, so the stream count is the very next character. For 6
    // channels the 8 characters after it are streams, coupled and six mapping digits.
    std::string key = "a=fmtp:97 surround-params=" + std::to_string(channels);
    size_t first = s.find(key);
    ASSERT_NE(first, std::string::npos) << channels;
    std::string digits = s.substr(first + key.size(), 2 + channels);
    // The search starts behind the first hit; from the beginning it would find the normal layout
    // again.
    size_t second = s.find(key, first + key.size());
    ASSERT_NE(second, std::string::npos) << channels;
    std::string hq = s.substr(second + key.size(), 2 + channels);
    int streams = digits[0] - '0', coupled = digits[1] - '0';
    // A coupled stream carries two channels and the others one, so the sum is the channel count: 4
    // streams, 2 of them coupled, give 2 * 2 + 2 * 1 = 6.
    EXPECT_EQ(streams + coupled, channels) << "each coupled stream carries two channels";
    EXPECT_EQ(hq[0] - '0', channels) << "high-quality layout is one stream per channel";
    EXPECT_EQ(hq[1], '0');
    // The set drops repeated digits, so a full size means that no channel is mapped twice.
    std::set<char> mapping(digits.begin() + 2, digits.end());
    EXPECT_EQ(mapping.size(), static_cast<size_t>(channels));
  }
}

// Keeps the form that parse_announce expects: one blank before the line end of each attribute, two
// after the port. Attributes are written in the order given, and a repeated name is not merged.
std::string client_announce(const std::vector<std::pair<std::string, std::string>>& attrs, int port) {
  std::string s = "v=0\r\no=android 0 14 IN IPv4 127.0.0.1\r\ns=NVIDIA Streaming Client\r\n";
  for (const auto& [n, v] : attrs) s += "a=" + n + ":" + v + " \r\n";
  s += "t=0 0\r\nm=video " + std::to_string(port) + "  \r\n";
  return s;
}

TEST(AnnounceSdp, ReadsTheClientsAttributes) {
  std::string body = client_announce({{"x-nv-video[0].clientViewportWd", "1920"},
                                      {"x-nv-video[0].clientViewportHt", "1080"},
                                      {"x-nv-video[0].maxFPS", "60"},
                                      {"x-nv-video[0].packetSize", "1392"},
                                      {"x-nv-general.featureFlags", "167"},
                                      {"x-nv-vqos[0].fec.minRequiredFecPackets", "2"},
                                      {"x-nv-clientSupportHevc", "1"},
                                      {"x-nv-vqos[0].bitStreamFormat", "1"},
                                      {"x-nv-aqos.packetDuration", "10"},
                                      {"x-ss-general.encryptionEnabled", "3"},
                                      {"x-nv-general.serverAddress", "rtsp://127.0.0.1:48010"}},
                                     47998);
  AnnounceSdp sdp = parse_announce(body);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(sdp.problems.empty()) << sdp.problems.front();
  EXPECT_EQ(sdp.origin, "android 0 14 IN IPv4 127.0.0.1");
  // The media line keeps its two trailing blanks, while an attribute value loses its closing one.
  // The address below also shows that only the first colon ends the name.
  EXPECT_EQ(sdp.media, "video 47998  ");
  ASSERT_TRUE(sdp.get("x-nv-general.serverAddress"));
  EXPECT_EQ(*sdp.get("x-nv-general.serverAddress"), "rtsp://127.0.0.1:48010");

  // The same parsed body is negotiated twice, here for an alternative host and below for one that
  // differs only in the fourth number.
  Negotiated alt = negotiate(sdp, V(7, 1, 431, -1));
  EXPECT_EQ(alt.packet_size, 1392);
  EXPECT_EQ(alt.codec, Codec::HEVC);
  EXPECT_EQ(alt.audio_duration_ms, 10);
  EXPECT_TRUE(alt.audio_encrypted);
  EXPECT_TRUE(alt.video_encrypted);
  EXPECT_TRUE(alt.control_short_iv);
  EXPECT_EQ(alt.min_fec_packets, 2);
  // A GameStream host has no encryptionEnabled word: video stays plain, the control IV long.
  Negotiated gfe = negotiate(sdp, V(7, 1, 431, 0));
  EXPECT_FALSE(gfe.video_encrypted);
  EXPECT_FALSE(gfe.control_short_iv);
  EXPECT_TRUE(gfe.audio_encrypted);

  // The body has no repairPercent attribute, and an absent one reads as 0.
  EXPECT_EQ(alt.repair_percent, 0);

  AnnounceSdp plain = parse_announce(
      client_announce({{"x-nv-general.featureFlags", "135"}, {"x-nv-vqos[0].fec.repairPercent", "5"}}, 1));
  EXPECT_FALSE(negotiate(plain, V(7, 1, 431, 0)).audio_encrypted);
  EXPECT_EQ(negotiate(plain, V(7, 1, 403, 0)).repair_percent, 5);
}

// The rate the client asks for, under the name of hosts from 5 on, or the older one.
TEST(AnnounceSdp, ReadsTheVideoRate) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> attributes;
    int kbps;
  };
  const std::vector<Case> cases = {
      {{{"x-nv-vqos[0].bw.maximumBitrateKbps", "16000"}, {"x-nv-vqos[0].bw.minimumBitrateKbps", "16000"}}, 16000},
      {{{"x-nv-vqos[0].bw.maximumBitrate", "8000"}}, 8000},
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kbps));
    EXPECT_EQ(negotiate(parse_announce(client_announce(c.attributes, 1)), V(7, 1, 431, 0)).bitrate_kbps, c.kbps);
  }
}

TEST(AnnounceSdp, ReportsFormDepartures) {
  struct Case {
    std::string body;
    std::string problem;
  };
  // Each body is built to break one rule: the blank after an attribute, unique names, the two
  // blanks after the port, the session name, and the line end of the last line.
  const std::vector<Case> cases = {
      {"v=0\r\ns=NVIDIA Streaming Client\r\na=x-nv-a:1\r\nt=0 0\r\nm=video 1  \r\n", "does not end in a blank"},
      {"v=0\r\ns=NVIDIA Streaming Client\r\na=x:1 \r\na=x:2 \r\nt=0 0\r\nm=video 1  \r\n", "appears twice"},
      {"v=0\r\ns=NVIDIA Streaming Client\r\nt=0 0\r\nm=video 1 \r\n", "two blanks"},
      {"v=0\r\ns=Other\r\nt=0 0\r\nm=video 1  \r\n", "session name"},
      {"v=0\r\ns=NVIDIA Streaming Client\r\nt=0 0\r\nm=video 1  ", "CR LF"},
  };
  for (const Case& c : cases) {
    AnnounceSdp sdp = parse_announce(c.body);
    bool found = false;
    // Looks for the fragment in any of the problems, so a body may report others besides and their
    // order is free.
    for (const std::string& p : sdp.problems) found |= p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << c.problem;
  }
}

}  // namespace
}  // namespace standin
