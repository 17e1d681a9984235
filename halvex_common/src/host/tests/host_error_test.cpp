// Which host error each situation gives, with the system's exact texts and log forms.
#include "host/host_error.hpp"

#include <gtest/gtest.h>

#include "host/stream_config.hpp"
#include "host/stream_host.hpp"
#include "http/pair/client.hpp"

namespace halvex::host {
namespace {

// Runs check_stream_config once for each kind of refusal and follows the error through HostError
// to its report code, display text and log form. Each row passes the checks ahead of the one it is
// meant for, so a changed order or limit shows up as a wrong code.
TEST(HostErrorTest, RefusedStreamSettingsGiveTheirReportCodeAndText) {
  struct Case {
    const char* what;
    int32_t width, height;
    bool hdr;
    uint32_t formats;
    ServerType host;
    uint32_t codecs;
    const char* gfe;
    uint8_t code;
    const char* text;
    const char* logged;
  };
  // The 5120x2880 rows exceed the 4096 limit. The last row stays within it at 4096x2304, so it is
  // refused only because 2304 is above 2160 and the version starts with "2.".
  const Case cases[] = {
      {"hdr without a 10-bit codec", 1920, 1080, true, stream::VideoFormat::H265, ServerType::Sunshine,
       ServerCodecModeSupport::H264, "", 0, "hdr not supported", "StreamConfig(NotSupportedHdr)"},
      {"5k on GameStream without main10", 5120, 2880, false, stream::VideoFormat::H265, ServerType::NvidiaGameStream,
       ServerCodecModeSupport::H264, "3.0", 1, "4k not supported", "StreamConfig(NotSupported4k)"},
      {"5k with only H.264 here", 5120, 2880, false, stream::VideoFormat::H264, ServerType::Sunshine,
       ServerCodecModeSupport::HEVC_MAIN10, "", 2,
       "4k not supported: Your device must support HEVC or AV1 to stream at 4k",
       "StreamConfig(NotSupported4kCodecMissing)"},
      {"above 2160 lines on GeForce Experience 2", 4096, 2304, false, stream::VideoFormat::H265,
       ServerType::NvidiaGameStream, ServerCodecModeSupport::HEVC_MAIN10, "2.11.4", 3,
       "4k not supported: Update GeForce Experience", "StreamConfig(NotSupported4kUpdateGfe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream::StreamSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    // No refusal depends on fps; it matters only for settings that are accepted.
    settings.fps = 60;
    settings.hdr = c.hdr;
    settings.video_formats = c.formats;
    auto checked =
        check_stream_config(settings, ServerVersion{7, 1, 431, 0, c.host}, c.gfe, ServerCodecModeSupport{c.codecs});
    // An assertion, because error() may be read only when there is no value. A failure here ends
    // the whole test, so later rows do not run.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code(), c.code);
    const HostError e = HostError::stream_config(checked.error());
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(to_string(e), c.logged);
  }
}

// Follows a URL failure up through refresh, whose first step is the plain HTTP server info
// request.
TEST(HostErrorTest, RequestThatCannotBeAddressedIsABackendErrorWithTheUrlBuildersText) {
  // Refused before anything is sent: a space is no part of a host name.
  StreamHost handle("0123456789ABCDEF", "bad host", 47989, HostHttpClient());
  auto refreshed = handle.refresh();
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind, HostError::Kind::Backend);
  // Two layers show here: "request: " is the Backend prefix, and the rest is the client error's
  // own text.
  EXPECT_EQ(refreshed.error().text(), "request: http: invalid domain character");
  // The log form nests kind names in parentheses and leaves the display prefixes out.
  EXPECT_EQ(to_string(refreshed.error()), "Backend(Http(\"invalid domain character\"))");
}

// Drives a real pairing to its first request, answers it with a reply of the wrong phase, and
// checks how the resulting error reads once wrapped.
TEST(HostErrorTest, FailedPairingStepIsAPairingErrorWithThePairingText) {
  auto identity = OpenSslCrypto().generate_client_identity();
  ASSERT_TRUE(identity.has_value());
  auto pin = PairPin::from_digits(1, 2, 3, 4);
  auto pairing = ClientPairing::create(identity->certificate, identity->private_key,
                                       ServerVersion{7, 0, 0, 0, ServerType::Sunshine}, "box", *pin);
  ASSERT_TRUE(pairing.has_value());
  // Takes the first request out, so that the reply below answers a request already made.
  ASSERT_TRUE(pairing->poll_output().has_value());
  // The host answers the first request with the last request's form.
  auto handled = pairing->handle_response(PairResponse{PairPhase4Response{true}});
  ASSERT_FALSE(handled.has_value());
  const HostError e = HostError::pair(handled.error());
  EXPECT_EQ(e.text(), "pairing: failed");
  EXPECT_EQ(to_string(e), "Pairing(Failed)");
}

// Covers a wrapping kind with an empty prefix and kinds that wrap nothing. The first shows the
// lower error's text alone but keeps its own name in the log form; the others log as a bare name
// without parentheses.
TEST(HostErrorTest, KindsMadeElsewhereKeepTheSystemsTexts) {
  // The application raises these itself, and a bindings error is shown as the bindings say it.
  struct Case {
    HostError error;
    const char* text;
    const char* logged;
  };
  // The event error's -3 appears only in the log form, so the display text stays the same for
  // other codes.
  const Case cases[] = {
      {HostError::halvex(stream::StreamError::of(stream::StreamError::Kind::ConnectionAlreadyExists)),
       "a connection is already active", "Halvex(ConnectionAlreadyExists)"},
      {HostError::halvex(stream::StreamError::event_send(-3)), "an error happened whilst sending an event",
       "Halvex(EventSendError(-3))"},
      {HostError::of(HostError::Kind::NotPaired), "this action requires pairing", "NotPaired"},
      {HostError::of(HostError::Kind::Offline), "the host is likely offline", "Offline"},
  };
  for (const Case& c : cases) {
    // The log form differs in each row, so it also names the failing case.
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(to_string(c.error), c.logged);
  }
}

}  // namespace
}  // namespace halvex::host
