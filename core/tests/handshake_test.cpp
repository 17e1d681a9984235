// The core's RTSP handshake against the stand-in host, for each host generation it plays.
#include "connection.h"
#include "core_instance.h"
#include "host_process.h"
#include "rtsp.h"
#include "rtsp_negotiation.h"
#include "test_support.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

using nlohmann::json;
using standin::testing::HostProcess;

namespace {

// Sixteen bytes as 32 hex digits. The host gets the text through --rikey and prepare() decodes the
// same text for the core, so both sides hold one key.
const char* const kKey = "8899aabbccddeeff0011223344556677";

// The handshake starts the audio ping once the audio port is known; here that is only recorded,
// with the audio port the handshake had found by then.
struct PingRecorder final : CORE_AUDIO_PING_START {
  int starts = 0;
  uint16_t port = 0;
  int startAudioPing() override {
    ++starts;
    // Copies the port at the moment of the call. Comparing it later with the final audioPort shows
    // that the port was stored before the pings were started.
    port = core_instance.connection.rtsp.audioPort;
    return 0;
  }
};

// The profile selects how the host behaves and the version is what the core is told about it, so
// the two must describe the same generation.
struct Generation {
  const char* profile;
  const char* version;
  const char* transport;  // as the stand-in logs it
  bool alternative;
};

// Other tests pick entries by index, so a new generation belongs at the end. Putting it elsewhere
// would silently pair their expectations with the wrong host.
const Generation kGenerations[] = {
    {"alt-431", "7.1.431.-1", "tcp-encrypted", true},
    {"gfe-431", "7.1.431.0", "tcp", false},
    {"gfe-403", "7.1.403.0", "enet", false},
};

class Handshake : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    core_instance.rtspHandshake.connection.audioPings = &pings_;
  }
  void TearDown() override {
    // The global core_instance holds a pointer to pings_, which dies with the fixture. The views
    // are bound anew here, while the recorder still exists, so that no later test calls into a
    // destroyed object.
    core_bind_views(core_instance);
    CoreTest::TearDown();
  }

  // Fills the connection as the stages before the handshake leave it.
  void prepare(HostProcess& host, const char* version) {
    // The text must match the host's profile, since the transport and the request sequence follow
    // from this version.
    core_parse_host_version(version, &core_instance.connection.version);
    CORE_STREAM_SETTINGS& s = core_instance.connection.settings;
    s.videoWidth = 1280;
    s.videoHeight = 720;
    s.frameRate = 60;
    s.videoBitrateKbps = 20000;
    s.maxPacketBytes = 1024;
    s.remoteMode = CORE_REMOTE_MODE_LOCAL;
    s.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    s.videoFormatMask = CORE_VIDEO_FORMAT_H264 | CORE_VIDEO_FORMAT_H265;
    s.refreshRateX100 = 6000;
    for (int i = 0; i < 16; ++i) {
      // Takes two digits per byte: i = 0 reads "88" as 0x88, i = 1 reads "99" as 0x99, up to i =
      // 15 with "77".
      s.inputKey[i] = static_cast<uint8_t>(std::stoul(std::string(kKey + 2 * i, 2), nullptr, 16));
    }
    // The address field is filled as an IPv4 socket address, in network byte order. The RTSP port
    // is kept apart in rtspPort and in host byte order.
    auto* in = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    core_instance.connection.rtspPort = static_cast<uint16_t>(host.port("rtsp"));
    // Kept in a member because server_ stores only the pointer from c_str(). Changing url_ after
    // the next line would leave that pointer stale.
    url_ = host.start().value("session_url", "");
    server_ = SERVER_INFORMATION{"127.0.0.1", version, nullptr, url_.c_str(), 0x101};
    // Clears the count between hosts in one test, so starts == 1 speaks for the latest handshake
    // alone. The object stays at its address, so the pointer set in SetUp() remains good.
    pings_ = PingRecorder{};
  }

  // Reduces the host's log to "METHOD target" strings in the order reported, so a whole handshake
  // can be compared as one list. A field absent from an event becomes an empty string and shows up
  // as a mismatch.
  static std::vector<std::string> requests(const HostProcess& host) {
    std::vector<std::string> out;
    for (const json& r : host.events("rtsp_request")) {
      out.push_back(r.value("method", "") + " " + r.value("target", ""));
    }
    return out;
  }

  // Extra arguments go after the common ones; the refusal test uses this to add --refuse.
  static std::vector<std::string> host_args(const Generation& g, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--profile", g.profile, "--rikey", kKey, "--rikeyid", "1234", "--no-audio"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::string url_;
  PingRecorder pings_;
  SERVER_INFORMATION server_{};
};

TEST_F(Handshake, EachGenerationNegotiatesWithTheHost) {
  // prepare() does not clear the negotiated results between rounds. Because the alternative host
  // runs first and fills in ping payloads and connect data, the zero checks for the later hosts
  // also catch values left over from it.
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.profile);
    HostProcess host(host_args(g));
    ASSERT_TRUE(host.ok());
    prepare(host, g.version);

    ASSERT_EQ(0, core_rtsp_handshake(&core_instance.rtspHandshake, &server_));

    const CORE_RTSP_RESULTS& r = core_instance.connection.rtsp;
    EXPECT_EQ(host.port("audio"), r.audioPort);
    EXPECT_EQ(host.port("video"), r.videoPort);
    EXPECT_EQ(host.port("control"), r.controlPort);
    // The client offers H264 and H265 and server_ carries the codec mask 0x101, so the better of
    // the two must win.
    EXPECT_EQ(CORE_VIDEO_FORMAT_H265, r.negotiatedVideoFormat);
    EXPECT_TRUE(r.hostSupportsRfi);
    EXPECT_EQ(2, r.opusConfig.channel_count);
    EXPECT_EQ(1, r.opusConfig.streams);
    EXPECT_EQ(1, r.opusConfig.coupled_streams);
    EXPECT_EQ(1, pings_.starts);
    // Exactly one start, and at that time the port was already the final one.
    EXPECT_EQ(r.audioPort, pings_.port);
    EXPECT_TRUE(CoreLog::contains("Audio port: " + std::to_string(host.port("audio")) + "\n"));
    EXPECT_TRUE(CoreLog::contains("Control port: " + std::to_string(host.port("control")) + "\n"));

    // Sized for the longer comparison: 16 bytes are checked where a payload is expected, but all
    // 20 where the field must be untouched.
    const uint8_t zero[20] = {};
    if (g.alternative) {
      // The alternative kind gives ping payloads and connect data, and negotiates encryption.
      EXPECT_NE(0, memcmp(zero, r.audioPing, 16));
      EXPECT_NE(0, memcmp(zero, r.videoPing, 16));
      EXPECT_NE(0, memcmp(r.audioPing, r.videoPing, 16));
      EXPECT_NE(0u, r.controlConnectData);
      EXPECT_EQ(0x7u, r.encryptionSupported);
      EXPECT_EQ(0x3u, r.hostFeatureFlags);
    } else {
      EXPECT_EQ(0, memcmp(zero, r.audioPing, 20));
      EXPECT_EQ(0, memcmp(zero, r.videoPing, 20));
      EXPECT_EQ(0u, r.controlConnectData);
      EXPECT_EQ(0u, r.encryptionSupported);
      EXPECT_EQ(0u, r.encryptionEnabled);
    }
    // The host judges the ANNOUNCE body itself and reports any problems along with the encryption
    // it understood.
    auto announce = host.wait_for([](const json& j) { return j.value("ev", "") == "announce"; });
    ASSERT_TRUE(announce.has_value());
    EXPECT_TRUE((*announce)["problems"].empty()) << announce->dump();
    // The default of 99 makes a missing field fail. A default of 0 would pass unnoticed for the
    // hosts where no encryption is enabled.
    EXPECT_EQ(r.encryptionEnabled, (*announce)["negotiated"].value("encryption_enabled", 99u));

    // The host saw the requests in order, each well formed, over the expected transport.
    std::vector<std::string> expected = {"OPTIONS " + std::string(core_rtsp_request_url(&core_instance.rtspHandshake)),
                                         "DESCRIBE " + std::string(core_rtsp_request_url(&core_instance.rtspHandshake)),
                                         "SETUP streamid=audio/0/0", "SETUP streamid=video/0/0"};
    // The sequence depends on the version number, not on the alternative flag. Both 431 hosts get
    // seven requests with one PLAY for everything, while 403 gets eight, with separate PLAY
    // requests for video and audio.
    if (core_version_at_least(&core_instance.connection.version, 7, 1, 431)) {
      expected.insert(expected.end(), {"SETUP streamid=control/13/0", "ANNOUNCE streamid=control/13/0", "PLAY /"});
    } else {
      expected.insert(expected.end(), {"SETUP streamid=control/1/0", "ANNOUNCE streamid=video", "PLAY streamid=video",
                                       "PLAY streamid=audio"});
    }
    EXPECT_EQ(expected, requests(host));
    for (const json& req : host.events("rtsp_request")) {
      EXPECT_EQ(g.transport, req.value("transport", "")) << req.dump();
      EXPECT_TRUE(req["problems"].empty()) << req.dump();
      EXPECT_EQ(200, req.value("status", 0)) << req.dump();
    }
  }
}

TEST_F(Handshake, RequestUrlFollowsTheSessionUrlOrTheAddress) {
  // Each block below has its own host, which ends with the block before the next one starts.
  const Generation& alt = kGenerations[0];
  const Generation& old = kGenerations[2];
  {
    HostProcess host(host_args(alt));
    ASSERT_TRUE(host.ok());
    prepare(host, alt.version);
    ASSERT_EQ(0, core_rtsp_handshake(&core_instance.rtspHandshake, &server_));
    EXPECT_EQ(url_, core_rtsp_request_url(&core_instance.rtspHandshake));
    // The host text is the bare address, without scheme or port.
    EXPECT_STREQ("127.0.0.1", core_rtsp_host_text(&core_instance.rtspHandshake));
  }
  {
    // Below 15000 kbit/s the host is named by the any-address, still over the encrypted framing.
    HostProcess host(host_args(alt));
    ASSERT_TRUE(host.ok());
    prepare(host, alt.version);
    // Has to follow prepare(), which sets 20000.
    core_instance.connection.settings.videoBitrateKbps = 10000;
    ASSERT_EQ(0, core_rtsp_handshake(&core_instance.rtspHandshake, &server_));
    EXPECT_EQ("rtsp://0.0.0.0:" + std::to_string(host.port("rtsp")),
              core_rtsp_request_url(&core_instance.rtspHandshake));
    for (const json& req : host.events("rtsp_request")) {
      EXPECT_EQ("0.0.0.0", req["headers"].value("Host", "")) << req.dump();
      EXPECT_EQ("tcp-encrypted", req.value("transport", ""));
    }
  }
  {
    // Without a session URL an older host is reached over reliable UDP at its address.
    HostProcess host(host_args(old));
    ASSERT_TRUE(host.ok());
    prepare(host, old.version);
    // Also after prepare(), since that call fills server_ with the URL the host reported.
    server_.sessionUrlText = nullptr;
    ASSERT_EQ(0, core_rtsp_handshake(&core_instance.rtspHandshake, &server_));
    EXPECT_EQ("rtspru://127.0.0.1:" + std::to_string(host.port("rtsp")),
              core_rtsp_request_url(&core_instance.rtspHandshake));
    for (const json& req : host.events("rtsp_request")) {
      // Over this transport the requests carry no Host header, unlike the any-address block above,
      // which checks its value.
      EXPECT_FALSE(req["headers"].contains("Host")) << req.dump();
    }
  }
}

// Each refused step ends the handshake with the host's status and that step's own text; a host
// that closes without answering gives the transaction's error.
TEST_F(Handshake, RefusedStepsGiveTheirCodesAndTexts) {
  struct Case {
    // An index into kGenerations.
    int generation;
    const char* refuse;
    int code;
    const char* log;
    // Includes the refused request itself. A refused control SETUP gives 5: OPTIONS, DESCRIBE and
    // three SETUPs. For generation 2 a refused first PLAY gives 7, which shows that the eighth
    // request, PLAY for audio, was not sent.
    size_t requests;  // requests the host saw
  } cases[] = {
      {1, "options:503", 503, "RTSP OPTIONS request failed: 503\n", 1},
      {1, "describe:404", 404, "RTSP DESCRIBE request failed: 404\n", 2},
      {0, "setup-audio:500", 500, "RTSP SETUP streamid=audio request failed: 500\n", 3},
      {1, "setup-video:453", 453, "RTSP SETUP streamid=video request failed: 453\n", 4},
      {2, "setup-control:500", 500, "RTSP SETUP streamid=control request failed: 500\n", 5},
      {0, "announce:400", 400, "RTSP ANNOUNCE request failed: 400\n", 6},
      {1, "play:503", 503, "RTSP PLAY failed: 503\n", 7},
      {2, "play:503", 503, "RTSP PLAY streamid=video failed: 503\n", 7},
      {1, "describe:close", -1, "RTSP DESCRIBE request failed: -1\n", 2},
      {0, "setup-video:close", -1, "RTSP SETUP streamid=video request failed: -1\n", 4},
  };
  for (const Case& c : cases) {
    const Generation& g = kGenerations[c.generation];
    SCOPED_TRACE(std::string(g.profile) + " " + c.refuse);
    HostProcess host(host_args(g, {"--refuse", c.refuse}));
    ASSERT_TRUE(host.ok());
    prepare(host, g.version);
    CoreLog::take();
    // A refusal comes back as the positive RTSP status and a closed connection as -1, so callers
    // must treat any nonzero result as failure.
    EXPECT_EQ(c.code, core_rtsp_handshake(&core_instance.rtspHandshake, &server_));
    EXPECT_TRUE(CoreLog::contains(c.log));
    EXPECT_EQ(c.requests, requests(host).size());
  }
}

}  // namespace

namespace {

// The request URL and host text are chosen before the first request; a stop in progress ends the
// handshake right there, so no host is needed to see the choice.
TEST_F(CoreTest, RequestUrlChoice) {
  // Has a valid scheme and port, but its 70-character host is too long to be accepted, so the
  // address is used instead. The string must outlive the table, which holds only its c_str().
  std::string longHost = "rtsp://" + std::string(70, 'h') + ":48010";
  // A session URL is used unchanged if it has a scheme and a usable host, even without a port;
  // "host.example" alone falls back to the address. The any-address replaces a good URL when the
  // bitrate is low, when the normal-quality audio capability is set, or when remote mode 1 meets
  // six channels; with two channels the URL stays.
  struct Case {
    const char* version;
    const char* url;
    int bitrate;
    int audioCapabilities;
    int remoteMode;
    int channels;
    const char* expectedUrl;
    const char* expectedHost;
    CORE_RTSP_TRANSPORT_KIND transport;
  } cases[] = {
      {"7.1.431.-1", "rtspenc://[::1]:48010", 20000, 0, 0, 2, "rtspenc://[::1]:48010", "[::1]",
       CORE_RTSP_TRANSPORT_ENCRYPTED_TCP},
      {"7.1.431.-1", "rtspenc://[::1]:48010", 10000, 0, 0, 2, "rtsp://0.0.0.0:48010", "0.0.0.0",
       CORE_RTSP_TRANSPORT_ENCRYPTED_TCP},
      {"7.1.431.0", "rtsp://10.1.2.3:48010", 20000, CAPABILITY_NORMAL_QUALITY_AUDIO, 0, 2, "rtsp://0.0.0.0:48010",
       "0.0.0.0", CORE_RTSP_TRANSPORT_TCP},
      {"7.1.431.0", "rtsp://10.1.2.3:48010", 20000, 0, 1, 6, "rtsp://0.0.0.0:48010", "0.0.0.0",
       CORE_RTSP_TRANSPORT_TCP},
      {"7.1.431.0", "rtsp://10.1.2.3:48010", 20000, 0, 1, 2, "rtsp://10.1.2.3:48010", "10.1.2.3",
       CORE_RTSP_TRANSPORT_TCP},
      {"7.1.431.0", "rtsp://host.example/stream", 20000, 0, 0, 2, "rtsp://host.example/stream", "host.example",
       CORE_RTSP_TRANSPORT_TCP},
      {"7.1.431.0", "host.example", 20000, 0, 0, 2, "rtsp://127.0.0.1:48010", "127.0.0.1", CORE_RTSP_TRANSPORT_TCP},
      {"7.1.431.0", longHost.c_str(), 20000, 0, 0, 2, "rtsp://127.0.0.1:48010", "127.0.0.1", CORE_RTSP_TRANSPORT_TCP},
      {"7.1.403.0", nullptr, 20000, 0, 0, 2, "rtspru://127.0.0.1:48010", "127.0.0.1", CORE_RTSP_TRANSPORT_ENET},
      {"7.1.404.0", nullptr, 20000, 0, 0, 2, "rtsp://127.0.0.1:48010", "127.0.0.1", CORE_RTSP_TRANSPORT_TCP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + (c.url ? c.url : "(no url)"));
    // Rows must not influence each other, so state is reset first and everything the handshake
    // reads, the log callback included, is set afterwards.
    core_reset_connection_state();
    core_instance.connection.listener.onLogLine = &CoreLog::line;
    core_parse_host_version(c.version, &core_instance.connection.version);
    core_instance.connection.settings.videoBitrateKbps = c.bitrate;
    core_instance.connection.settings.remoteMode = c.remoteMode;
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(c.channels, 0x3);
    core_instance.connection.audio.audioCapabilityMask = c.audioCapabilities;
    auto* in = reinterpret_cast<sockaddr_in*>(&core_instance.connection.remoteAddress);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    core_instance.connection.remoteAddressLength = sizeof(sockaddr_in);
    core_instance.connection.rtspPort = 48010;
    core_instance.connectionStopping.store(true);
    SERVER_INFORMATION server{"127.0.0.1", c.version, nullptr, c.url, 1};
    // The -1 comes from the stop, not from a bad URL, so it is the same for every row. The choices
    // made before it stay readable.
    EXPECT_EQ(-1, core_rtsp_handshake(&core_instance.rtspHandshake, &server));
    EXPECT_STREQ(c.expectedUrl, core_rtsp_request_url(&core_instance.rtspHandshake));
    EXPECT_STREQ(c.expectedHost, core_rtsp_host_text(&core_instance.rtspHandshake));
    EXPECT_EQ(c.transport, core_rtsp_transport(&core_instance.rtspTransport));
  }
}

}  // namespace
