// The checks and corrections a connection start makes before its first stage.
#include "connection.h"
#include "connection_checks.h"
#include "test_support.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace {

// What a start's checks fill in, as the connection holds it.
struct Prepared {
  CORE_HOST_VERSION version{};
  CORE_STREAM_SETTINGS settings{};
  CORE_VIDEO_TABLE video{};
  CORE_AUDIO_TABLE audio{};
  CORE_LISTENER_TABLE listener{};
  std::string hostAddress;
  uint16_t rtspPort = 0;
  sockaddr_storage localAddress{};
  socklen_t localAddressLength = 0;
  CORE_RTSP_RESULTS rtsp{};
  sockaddr_storage remoteAddress{};

  // Hands out pointers into this object in the positional order of CORE_START_RECORDS, so what
  // core_prepare_connection() writes lands in the members above. The object must outlive that
  // call. remoteAddress is not among them, since core_decide_remote_mode() takes it directly.
  CORE_START_RECORDS records() {
    return {&version,      &settings,           &video, &audio, &listener, &hostAddress, &rtspPort,
            &localAddress, &localAddressLength, &rtsp};
  }
};

// Holds a request that passes the checks. The caller's side is server_, settings_ and the three
// tables; the connection's side is conn_. A test changes what it is about and calls prepare(), or
// works on conn_ alone for the remote decision.
class StartChecks : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    listener_.onLogLine = &CoreLog::line;
    settings_.videoWidth = 1920;
    settings_.videoHeight = 1080;
    settings_.frameRate = 60;
    settings_.videoBitrateKbps = 20000;
    settings_.maxPacketBytes = 1024;
    settings_.audioConfig = CORE_MAKE_AUDIO_CONFIG(2, 0x3);
    settings_.videoFormatMask = CORE_VIDEO_FORMAT_H264;
  }
  int prepare() { return prepare(&listener_, &video_, &audio_); }
  // Takes the tables as arguments so that a test can pass null for a caller who gave none. A table
  // that is passed may come back changed, because its null slots are filled in place.
  int prepare(CORE_LISTENER_TABLE* listener, CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio) {
    return core_prepare_connection(conn_.records(), &server_, &settings_, listener, video, audio);
  }
  static int no_submit(CORE_ENCODED_FRAME*) { return 0; }

  SERVER_INFORMATION server_{"127.0.0.1", "7.1.431.0", nullptr, "rtsp://127.0.0.1:48010", 0x1};
  CORE_STREAM_SETTINGS settings_{};
  CORE_LISTENER_TABLE listener_{};
  CORE_VIDEO_TABLE video_{};
  CORE_AUDIO_TABLE audio_{};
  Prepared conn_;
};

// Each row breaks one rule and keeps the other inputs acceptable, so the text can come from that
// rule alone. The audio rows differ from the accepted 0x000302CA in one byte: 0x000302CB in the
// lowest, 0x000309CA in the next, where 2 channels become 9. A size of 15 is the largest one
// refused, and -1024 is a multiple of 16, so only being too small can rule it out.
TEST_F(StartChecks, RefusalsNameTheirReason) {
  struct Case {
    const char* what;
    int videoCapabilities;
    bool submit;
    int32_t codecSupport;
    int32_t audioConfig;
    int packetSize;
    const char* text;
  } cases[] = {
      {"pull with submit", CAPABILITY_PULL_RENDERER, true, 1, CORE_MAKE_AUDIO_CONFIG(2, 3), 1024,
       "CAPABILITY_PULL_RENDERER cannot be set with a submitDecodeUnit callback\n"},
      {"pull with direct submit", CAPABILITY_PULL_RENDERER | CAPABILITY_DIRECT_SUBMIT, false, 1,
       CORE_MAKE_AUDIO_CONFIG(2, 3), 1024,
       "CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n"},
      {"no codec support", 0, true, 0, CORE_MAKE_AUDIO_CONFIG(2, 3), 1024,
       "serverCodecModeSupport field in SERVER_INFORMATION must be set!\n"},
      {"no marker", 0, true, 1, 0x000302CB, 1024, "Invalid audio configuration specified\n"},
      {"nine channels", 0, true, 1, 0x000309CA, 1024, "Invalid audio configuration specified\n"},
      {"packet size 15", 0, true, 1, CORE_MAKE_AUDIO_CONFIG(2, 3), 15, "Invalid packet size specified\n"},
      {"packet size 0", 0, true, 1, CORE_MAKE_AUDIO_CONFIG(2, 3), 0, "Invalid packet size specified\n"},
      {"negative packet size", 0, true, 1, CORE_MAKE_AUDIO_CONFIG(2, 3), -1024, "Invalid packet size specified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty table for each row, so that no slot filled in by an earlier prepare() carries over.
    video_ = CORE_VIDEO_TABLE{};
    video_.videoCapabilityMask = c.videoCapabilities;
    // The second row needs a null callback: a set one would also break the first row's rule, and
    // the text could then name either.
    video_.submitDecodeUnit = c.submit ? &no_submit : nullptr;
    server_.serverCodecModeSupport = c.codecSupport;
    settings_.audioConfig = c.audioConfig;
    settings_.maxPacketBytes = c.packetSize;
    CoreLog::take();
    EXPECT_EQ(-1, prepare());
    std::vector<std::string> lines = CoreLog::take();
    // back() on an empty vector is undefined, so a refusal that logged nothing ends the test here.
    // Only the last line is compared, which leaves room for other lines before the reason.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.text, lines.back());
  }
  // Without a listener the refusal is silent, and still a refusal.
  server_.serverCodecModeSupport = 0;
  EXPECT_EQ(-1, prepare(nullptr, nullptr, nullptr));
}

TEST_F(StartChecks, AcceptedSettingsAreCorrected) {
  settings_.audioConfig = 0x000302CA;
  settings_.maxPacketBytes = 1400;
  settings_.videoHeight = 1081;
  ASSERT_EQ(0, prepare());
  // Sizes are cut down to a multiple of 16: 1400 is 87 * 16 + 8, and dropping the 8 gives 1392.
  EXPECT_EQ(1392, conn_.settings.maxPacketBytes);
  EXPECT_EQ(1080, conn_.settings.videoHeight);
  EXPECT_TRUE(CoreLog::contains("Encoder height must not be odd. Rounding 1081 to 1080\n"));
  // The caller's record is left as it was; only the core's copy is corrected.
  EXPECT_EQ(1081, settings_.videoHeight);
  EXPECT_EQ(7, conn_.version.major);
  EXPECT_EQ(431, conn_.version.patch);
  EXPECT_EQ("127.0.0.1", conn_.hostAddress);

  // The smallest accepted size is itself a multiple of 16 and passes unchanged. conn_ is filled a
  // second time here, so the check below reads the new value.
  settings_.maxPacketBytes = 16;
  ASSERT_EQ(0, prepare());
  EXPECT_EQ(16, conn_.settings.maxPacketBytes);
}

TEST_F(StartChecks, SizeWarnings) {
  const std::string fourK = "WARNING: Streaming at resolutions above 4K using H.264 will likely fail!";
  const std::string eightK = "WARNING: Streaming at resolutions above 8K will likely fail!";
  struct Case {
    int formats, width, height;
    // Null means that neither warning may appear. Otherwise it points at fourK or eightK, and the
    // loop compares the address, so one field settles what is expected of both texts.
    const std::string* warning;
  } cases[] = {
      {CORE_VIDEO_FORMAT_H264, 4096, 2160, nullptr},
      {CORE_VIDEO_FORMAT_H264, 4097, 2160, &fourK},
      {CORE_VIDEO_FORMAT_H264, 2160, 4098, &fourK},
      {CORE_VIDEO_FORMAT_H264, 2160, 4097, nullptr},  // rounded to 4096 before the check
      {CORE_VIDEO_FORMAT_H264 | CORE_VIDEO_FORMAT_H265, 7680, 4320, nullptr},
      {CORE_VIDEO_FORMAT_H264 | CORE_VIDEO_FORMAT_H265, 8193, 4320, &eightK},
      {CORE_VIDEO_FORMAT_H264, 8193, 4320, &fourK},  // the 4K warning takes the place of the 8K one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The formats decide which limit counts. With H.264 alone, a side above 4096 warns; once H.265
    // is also offered, 7680x4320 passes silently and only a side above 8192, such as 8193, warns.
    settings_.videoFormatMask = c.formats;
    settings_.videoWidth = c.width;
    settings_.videoHeight = c.height;
    CoreLog::take();
    // A warning is no refusal: oversized streams are still accepted.
    ASSERT_EQ(0, prepare());
    EXPECT_EQ(c.warning == &fourK, CoreLog::contains(fourK));
    EXPECT_EQ(c.warning == &eightK, CoreLog::contains(eightK));
  }
}

// Only the H.264 bit is cleared, and only at exactly 3840x2160 after rounding: 2161 becomes 2160
// and counts, while 2162 is even, stays as it is and does not. The last part of the version
// matters too, as the same size with -1 there keeps all three bits.
TEST_F(StartChecks, ReferenceFrameInvalidationOffFor4KOnGameStreamHosts) {
  const int all = CAPABILITY_RFI_H264 | CAPABILITY_RFI_HEVC | CAPABILITY_RFI_AV1;
  const std::string text = "Disabling reference frame invalidation for 4K streaming with GFE\n";
  struct Case {
    const char* version;
    int width, height;
    int expected;
  } cases[] = {
      {"7.1.431.0", 3840, 2160, all & ~CAPABILITY_RFI_H264},
      {"7.1.431.0", 3840, 2161, all & ~CAPABILITY_RFI_H264},  // rounded to 2160 first
      {"7.1.431.-1", 3840, 2160, all},
      {"7.1.431.0", 3840, 2162, all},
      {"7.1.431.0", 2560, 1440, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.height));
    server_.appVersionText = c.version;
    settings_.videoFormatMask = CORE_VIDEO_FORMAT_H264 | CORE_VIDEO_FORMAT_H265;
    settings_.videoWidth = c.width;
    settings_.videoHeight = c.height;
    // Set afresh with all three bits, so a bit missing from the connection's copy was cleared by
    // this call.
    video_.videoCapabilityMask = all;
    CoreLog::take();
    ASSERT_EQ(0, prepare());
    EXPECT_EQ(c.expected, conn_.video.videoCapabilityMask);
    EXPECT_EQ(c.expected != all, CoreLog::contains(text));
  }
}

// A URL without a usable port does not refuse the start; the port falls back to 48010. Usable
// means 1 to 65535, so 0, 65536 and a number too long for an integer all fall back, as do an empty
// port and a null URL.
TEST_F(StartChecks, RtspPortFromTheSessionUrl) {
  struct Case {
    const char* url;
    uint16_t port;
    // Needed because 48010 is both the fallback and the port in the first row: the number alone
    // can't tell a parsed URL from a failed one, but the log line can.
    bool parsed;
  } cases[] = {
      {"rtsp://192.168.1.5:48010", 48010, true},
      {"rtspenc://[fe80::1]:41233", 41233, true},
      {"rtsp://host:1", 1, true},
      {"rtsp://host:65535/", 65535, true},
      {nullptr, 48010, false},
      {"rtsp/host", 48010, false},
      {"rtsp://host:0", 48010, false},
      {"rtsp://host:65536", 48010, false},
      {"rtsp://host:99999999999999999999", 48010, false},
      {"rtsp://host:", 48010, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url ? c.url : "(none)");
    server_.sessionUrlText = c.url;
    CoreLog::take();
    ASSERT_EQ(0, prepare());
    EXPECT_EQ(c.port, conn_.rtspPort);
    // The newline straight after the number matters for parsed rows, since it rules out a line
    // that goes on with the failure suffix.
    std::string expected = "RTSP port: " + std::to_string(c.port) + (c.parsed ? "\n" : " (RTSP URL parsing failed)\n");
    EXPECT_TRUE(CoreLog::contains(expected));
  }
}

TEST_F(StartChecks, TablesAreCompletedAndCopied) {
  // Static, so that the lambda below can use it without a capture; a capturing lambda would not
  // convert to the plain function pointer in the table.
  static int terminations = 0;
  listener_.onTerminated = [](int) { ++terminations; };
  ASSERT_EQ(0, prepare());
  // The caller's null slots now hold the defaults; the core's copy keeps the caller's own end
  // callback, which the connection's end reports through.
  EXPECT_NE(nullptr, video_.videoSetup);
  EXPECT_NE(nullptr, audio_.audioInit);
  EXPECT_NE(nullptr, listener_.onStageBegin);
  EXPECT_EQ(listener_.onTerminated, conn_.listener.onTerminated);
  EXPECT_EQ(0, conn_.video.videoSetup(1, 2, 3, 4, nullptr, 0));

  // With no tables from the caller, the connection's copies are filled with defaults, replacing
  // what the first call stored there.
  ASSERT_EQ(0, prepare(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, conn_.audio.audioInit(0, nullptr, nullptr, 0));
  EXPECT_EQ(0, conn_.video.videoCapabilityMask);
  ASSERT_NE(nullptr, conn_.listener.onTerminated);
  conn_.listener.onTerminated(-1);  // the default answers and does nothing
  // Still zero, so the caller's callback from the first call is no longer in the connection's
  // copy.
  EXPECT_EQ(0, terminations);
}

// Auto mode is resolved from the address: private ones become local and keep their size, public
// ones become remote and get a fixed size, 1024 for IPv4 and 1184 for IPv6. A mode the caller
// chose is kept, and so is its size, even for an explicit remote at 1392.
TEST_F(StartChecks, RemoteDecision) {
  struct Case {
    const char* address;
    int mode;
    int packetSize;
    int expectedMode;
    int expectedSize;
  } cases[] = {
      {"192.168.1.20", CORE_REMOTE_MODE_AUTO, 1392, CORE_REMOTE_MODE_LOCAL, 1392},
      {"10.0.0.3", CORE_REMOTE_MODE_AUTO, 1392, CORE_REMOTE_MODE_LOCAL, 1392},
      {"8.8.8.8", CORE_REMOTE_MODE_AUTO, 1392, CORE_REMOTE_MODE_REMOTE, 1024},
      {"8.8.8.8", CORE_REMOTE_MODE_AUTO, 512, CORE_REMOTE_MODE_REMOTE, 1024},  // set, not lowered to
      {"2606:4700::1111", CORE_REMOTE_MODE_AUTO, 1392, CORE_REMOTE_MODE_REMOTE, 1184},
      {"8.8.8.8", CORE_REMOTE_MODE_LOCAL, 1392, CORE_REMOTE_MODE_LOCAL, 1392},
      {"192.168.1.20", CORE_REMOTE_MODE_REMOTE, 1392, CORE_REMOTE_MODE_REMOTE, 1392},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sockaddr_storage& a = conn_.remoteAddress;
    // The same storage serves all rows, so the bytes of an earlier address, perhaps of the other
    // family, are cleared first.
    std::memset(&a, 0, sizeof(a));
    if (std::strchr(c.address, ':') != nullptr) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(1, inet_pton(AF_INET6, c.address, &in6->sin6_addr));
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      ASSERT_EQ(1, inet_pton(AF_INET, c.address, &in->sin_addr));
    }
    // Written directly, without prepare(), and again for each row because the decision overwrites
    // both fields.
    conn_.settings.remoteMode = c.mode;
    conn_.settings.maxPacketBytes = c.packetSize;
    CoreLog::take();
    core_decide_remote_mode(&conn_.settings, &conn_.remoteAddress);
    EXPECT_EQ(c.expectedMode, conn_.settings.remoteMode);
    EXPECT_EQ(c.expectedSize, conn_.settings.maxPacketBytes);
    // The line is expected when the size changed, in either direction: 512 raised to 1024 is
    // logged as capped too. Only the IPv6 row ends at 1184, so the size also picks the version in
    // the text.
    if (c.expectedSize != c.packetSize) {
      EXPECT_TRUE(CoreLog::contains("Packet size capped at " + std::to_string(c.expectedSize) +
                                    " bytes for remote IPv" + (c.expectedSize == 1184 ? "6" : "4") + " streaming\n"));
    }
  }
}

}  // namespace
