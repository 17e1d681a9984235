/*
 * Runs one table of stream settings through check_stream_config and compares both the verdict and
 * the settings left behind. Each row gives the host kind, its codec bits, its version text and the
 * requested picture, then the expected refusal, if there is one, and the expected fps and sops.
 * The loop builds fresh settings for each row, so rows do not depend on one another. The check
 * changes the settings in place, which is why they are compared after a refusal too.
 */
#include "host/stream_config.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace halvex::host {
namespace {

using K = StreamConfigError::Kind;
using stream::VideoFormat::Av1Main8;
using stream::VideoFormat::H264;
using stream::VideoFormat::H265;
constexpr uint32_t kNone = 0;
constexpr uint32_t kMain10 = ServerCodecModeSupport::HEVC_MAIN10;
constexpr uint32_t kAv1Main10 = ServerCodecModeSupport::AV1_MAIN10;
constexpr uint32_t kH264Only = ServerCodecModeSupport::H264;

constexpr ServerType GFE = ServerType::NvidiaGameStream;
constexpr ServerType SUN = ServerType::Sunshine;
constexpr ServerType APO = ServerType::Apollo;
constexpr ServerType FND = ServerType::FoundationSunshine;

// One row: the inputs first, then what must come out. In the refused rows fps_after and sops_after
// equal the inputs, because a refusal must not adjust anything.
struct Case {
  const char* what;
  ServerType host;
  uint32_t codecs;
  const char* gfe;
  int32_t width, height, fps;
  bool hdr;
  uint32_t formats;
  // Empty means the settings must be accepted.
  std::optional<K> refused;
  int32_t fps_after;  // settings after the check
  bool sops_after;
};

// Many rows sit just beside a limit: with version "2.0", 2160 lines pass and 2304 are refused, and
// a width of 4097 is enough to require another codec than H264. Rows that break several rules at
// once fix the order of the checks: "hdr before 4k" must report the HDR error although its size
// and version would be refused as well. On the GameStream host 60 fps is kept and 61 becomes 0,
// while 2560x1440 turns sops off; the Sunshine row of that size keeps both.
const Case kCases[] = {
    // 3840x2160 is not oversized on any host.
    {"4k gfe", GFE, kH264Only, "3.23.0.74", 3840, 2160, 60, false, H264, {}, 60, true},
    {"4k sunshine", SUN, kH264Only, "", 3840, 2160, 60, false, H264, {}, 60, true},
    {"4k apollo", APO, kH264Only, "", 3840, 2160, 60, false, H264, {}, 60, true},
    {"4k foundation", FND, kH264Only, "", 3840, 2160, 60, false, H264, {}, 60, true},
    // Above 2160 lines an old GeForce Experience is refused, whatever the host kind.
    {"4096x2304 gfe 2.x", GFE, kMain10, "2.11.4", 4096, 2304, 60, false, H265, K::NotSupported4kUpdateGfe, 60, true},
    {"4096x2304 sunshine 2.x", SUN, kNone, "2.0", 4096, 2304, 60, false, H264, K::NotSupported4kUpdateGfe, 60, true},
    {"4096x2304 gfe 3.x", GFE, kMain10, "3.23.0.74", 4096, 2304, 60, false, H265, {}, 60, false},
    {"4096x2304 no gfe text", SUN, kNone, "", 4096, 2304, 60, false, H264, {}, 60, true},
    {"gfe 12.x is not 2.x", SUN, kNone, "12.0", 4096, 2304, 60, false, H264, {}, 60, true},
    {"gfe 2 without a dot", SUN, kNone, "2", 4096, 2304, 60, false, H264, {}, 60, true},
    {"2160 lines with gfe 2.x", SUN, kNone, "2.0", 3840, 2160, 60, false, H264, {}, 60, true},
    // Above 4096 on either side.
    {"5k h264 only", SUN, kMain10, "", 5120, 2880, 60, false, H264, K::NotSupported4kCodecMissing, 60, true},
    {"wide only, h264", APO, kNone, "", 4097, 1000, 60, false, H264, K::NotSupported4kCodecMissing, 60, true},
    {"5k hevc", SUN, kNone, "", 5120, 2880, 60, false, H264 | H265, {}, 60, true},
    {"5k av1", FND, kNone, "", 5120, 2880, 60, false, Av1Main8, {}, 60, true},
    {"5k hevc, gfe 2.x", SUN, kNone, "2.1", 5120, 2880, 60, false, H265, K::NotSupported4kUpdateGfe, 60, true},
    {"5k gfe without main10", GFE, kH264Only, "3.0", 5120, 2880, 60, false, H265, K::NotSupported4k, 60, true},
    {"5k gfe main10, h264", GFE, kMain10, "3.0", 5120, 2880, 60, false, H264, K::NotSupported4kCodecMissing, 60, true},
    {"5k sunshine without main10", SUN, kH264Only, "", 5120, 2880, 60, false, H265, {}, 60, true},
    // HDR needs a 10-bit codec on the host, and is checked first.
    {"hdr main10", SUN, kMain10, "", 1920, 1080, 60, true, H265, {}, 60, true},
    {"hdr av1 main10", SUN, kAv1Main10, "", 1920, 1080, 60, true, H265, {}, 60, true},
    {"hdr nothing", SUN, kH264Only, "", 1920, 1080, 60, true, H265, K::NotSupportedHdr, 60, true},
    {"hdr before 4k", GFE, kNone, "2.0", 5120, 2880, 120, true, H264, K::NotSupportedHdr, 120, true},
    // GameStream adjustments on acceptance.
    {"gfe 120 fps", GFE, kNone, "3.0", 1920, 1080, 120, false, H264, {}, 0, true},
    {"gfe 61 fps", GFE, kNone, "3.0", 1280, 720, 61, false, H264, {}, 0, true},
    {"gfe 1440p", GFE, kNone, "3.0", 2560, 1440, 60, false, H264, {}, 60, false},
    {"gfe 1080 wide", GFE, kNone, "3.0", 1080, 1920, 60, false, H264, {}, 60, false},
    {"sunshine 1440p 120", SUN, kNone, "", 2560, 1440, 120, false, H264, {}, 120, true},
    {"apollo 240", APO, kNone, "", 2560, 1440, 240, false, H264, {}, 240, true},
};

TEST(StreamConfigTest, ChecksInOrderAndAdjustsOnlyAcceptedGameStreamSettings) {
  for (const Case& c : kCases) {
    // Names the row in a failure message, since the assertions are the same lines for all rows.
    SCOPED_TRACE(c.what);
    stream::StreamSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.fps = c.fps;
    // Derived from the requested fps, 60 giving 6000. It must keep that value even where the check
    // sets fps to 0.
    settings.refresh_rate_x100 = c.fps * 100;
    settings.hdr = c.hdr;
    // Starts on, so that a row expecting false proves that the check cleared it.
    settings.sops = true;
    settings.video_formats = c.formats;
    ServerVersion version{7, 1, 431, 0, c.host};
    auto result = check_stream_config(settings, version, c.gfe, ServerCodecModeSupport{c.codecs});
    if (c.refused) {
      // Stops the test here, because an accepted result has no error for the next line to read.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.refused) << result.error().name();
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not touched
      // on an accepted result.
      EXPECT_TRUE(result.has_value()) << result.error().name();
    }
    EXPECT_EQ(settings.fps, c.fps_after);
    EXPECT_EQ(settings.sops, c.sops_after);
    // Nothing else is touched.
    EXPECT_EQ(settings.width, c.width);
    EXPECT_EQ(settings.height, c.height);
    EXPECT_EQ(settings.hdr, c.hdr);
    EXPECT_EQ(settings.refresh_rate_x100, c.fps * 100);
  }
}

}  // namespace
}  // namespace halvex::host
