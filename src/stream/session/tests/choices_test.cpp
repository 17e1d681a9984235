// The set-up's choices from the target: host text check, store key, backend, encodings, app.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/bindings/handlers.hpp"
#include "stream/session/address_text.h"
#include "stream/session/host_check.h"
#include "stream/session/stream_choices.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {
namespace {

namespace format = halvex::stream::VideoFormat;

// The port is refused inside the host text because the target carries it in a field of its own.
// The two long rows fix the length limit: 253 characters pass and 254 do not.
TEST(HostText, AcceptsNamesAndAddressLiteralsOnly) {
  struct Case {
    std::string host;
    bool ok;
  };
  // IPv6 literals are expected bare: "::1" passes and "[::1]" does not, since host_port_text adds
  // the brackets itself.
  const std::vector<Case> cases = {
      {"host.example", true},
      {"rent-42.eu.orvane.example", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"fe80::1:2", true},
      {"http://host.example", false},
      {"host.example/path", false},
      {"host.example?x=1", false},
      {"user@host.example", false},
      {"host example", false},
      {"host.example\t", false},
      {"", false},
      {"[::1]", false},
      {"host.example:47989", false},
      {"..", false},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
  };
  for (const auto& c : cases) {
    auto checked = check_host_text(c.host);
    EXPECT_EQ(checked.has_value(), c.ok) << '"' << c.host << '"';
    if (!checked) {
      // rfind from position 0 can match just at the start, so this checks the prefix and leaves
      // the rest of the message free.
      EXPECT_EQ(to_string(checked.error()).rfind("makine adresi geçersiz: ", 0), 0u) << to_string(checked.error());
    }
  }
}

// The page and the phase receive these texts; the manager decides on the kinds alone.
TEST(StartErrorText, IsTheKindsFixedTextWithItsDetail) {
  // LaunchFailed puts its fixed text before the detail, while the Host row expects the detail
  // alone as the whole message.
  const struct {
    StartError error;
    const char* text;
  } cases[] = {
      {{StartErrorKind::NotPaired, ""}, "bu makineyle eşleştirme yok"},
      {{StartErrorKind::IdentityRefused, ""}, "makinenin kimliği doğrulanamadı"},
      {{StartErrorKind::IdentityChanged, ""}, "makinenin kimliği değişti"},
      {{StartErrorKind::Abandoned, ""}, "kurulum bırakıldı"},
      {{StartErrorKind::LaunchFailed, "request: curl: http status: 503"},
       "oturum başlatılamadı: request: curl: http status: 503"},
      {{StartErrorKind::Host, "the host is likely offline"}, "the host is likely offline"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text) << error_name(c.error.kind);
}

// Without brackets the colons of an IPv6 literal would run into the one before the port; names and
// IPv4 addresses stay as they are.
TEST(HostText, BracketsIpv6LiteralsInAddressTexts) {
  EXPECT_EQ(host_port_text("::1", 47989), "[::1]:47989");
  EXPECT_EQ(host_port_text("10.0.0.2", 47989), "10.0.0.2:47989");
  EXPECT_EQ(host_port_text("host.example", 1), "host.example:1");
}

// Absent, empty and all-blank keys fall back to the host. The " lease " row keeps its outer
// spaces, which shows that the key is tested for blanks but never trimmed.
TEST(StoreKey, IdentityKeyWinsUnlessBlank) {
  struct Case {
    std::optional<std::string> identity_key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "10.0.0.2"}, {"", "10.0.0.2"},       {"  \t ", "10.0.0.2"},
      {"lease/42", "lease/42"},   {" lease ", " lease "},
  };
  for (const auto& c : cases) {
    StreamTarget target{.host = "10.0.0.2", .identity_key = c.identity_key};
    EXPECT_EQ(store_key(target), c.expected) << c.identity_key.value_or("<none>");
  }
}

// getenv answers null for an unset variable, hence the first row. Other case, a leading space or
// an empty value is no match and leaves the choice automatic.
TEST(VideoBackendChoice, ComparesTheVariableExactly) {
  EXPECT_EQ(video_backend_from(nullptr), VideoBackend::Automatic);
  EXPECT_EQ(video_backend_from("ffmpeg-sw"), VideoBackend::Software);
  EXPECT_EQ(video_backend_from("ffmpeg-hw"), VideoBackend::Hardware);
  EXPECT_EQ(video_backend_from("FFMPEG-HW"), VideoBackend::Automatic);
  EXPECT_EQ(video_backend_from(" ffmpeg-hw"), VideoBackend::Automatic);
  EXPECT_EQ(video_backend_from(""), VideoBackend::Automatic);
}

// Covers the order of the rules: the decoder first, then a named codec, then the size. 2560 x 1440
// is 3,686,400 pixels, above the limit of 2,073,600, so with no codec named the decoder alone
// decides between the first two rows.
TEST(RequestedFormats, FollowCodecSizeAndDecoder) {
  struct Case {
    std::optional<std::uint32_t> width, height;
    std::optional<std::string> codec;
    bool hevc_decoder;
    std::uint32_t expected;
  };
  // The "HEVC" and " hevc" rows use 3840 x 2160 on purpose: were an unknown codec treated as
  // absent, the size would give H.265 and the rows would fail.
  const std::vector<Case> cases = {
      {2560, 1440, std::nullopt, true, format::H265},
      {2560, 1440, std::nullopt, false, format::H264},
      {std::nullopt, std::nullopt, std::nullopt, true, format::H264},  // exactly 1920 x 1080
      {1920, 1081, std::nullopt, true, format::H265},
      {1280, 720, "hevc", true, format::H265},
      {1280, 720, "h265", true, format::H265},
      {1280, 720, "hevc", false, format::H264},
      {3840, 2160, "HEVC", true, format::H264},
      {3840, 2160, "h264", true, format::H264},
      {3840, 2160, " hevc", true, format::H264},
  };
  for (const auto& c : cases) {
    StreamTarget target{.host = "h", .width = c.width, .height = c.height, .codec = c.codec};
    // The zeros stand for absent sizes in the failure message only; the target itself keeps them
    // empty.
    EXPECT_EQ(requested_formats(target, c.hevc_decoder), c.expected)
        << c.width.value_or(0) << "x" << c.height.value_or(0) << " " << c.codec.value_or("<none>");
  }
}

TEST(AppChoice, MatchesTitlesWithoutAsciiCaseElseTakesTheFirst) {
  // "Desktop" is not the first entry, so a match (1) can be told from the fallback (7).
  const std::vector<halvex::App> apps = {{7, "Steam Big Picture", false}, {1, "Desktop", true}, {9, "İzle", false}};
  struct Case {
    std::string wanted;
    halvex::AppId expected;
  };
  // "Desktop " has one character too many and falls back to 7. "izle" does too: the dotted capital
  // İ takes two bytes in UTF-8, so even the lengths differ.
  const std::vector<Case> cases = {
      {"Desktop", 1}, {"desktop", 1},           {"DESKTOP", 1}, {"Desktop ", 7},
      {"nothing", 7}, {"steam big picture", 7}, {"izle", 7},  // no case folding beyond A to Z
  };
  for (const auto& c : cases) EXPECT_EQ(pick_app(apps, c.wanted)->id, c.expected) << c.wanted;
  EXPECT_FALSE(pick_app({}, "Desktop").has_value());
}

TEST(StreamSettingsChoice, DefaultsAndTargetValues) {
  // The expected values are written out rather than taken from the constants, so a changed default
  // has to be changed here as well.
  auto defaults = settings_for(StreamTarget{.host = "h"}, format::H264);
  EXPECT_EQ(defaults.width, 1920);
  EXPECT_EQ(defaults.height, 1080);
  EXPECT_EQ(defaults.fps, 60);
  EXPECT_EQ(defaults.refresh_rate_x100, 6000);
  EXPECT_EQ(defaults.bitrate_kbps, 20000);
  EXPECT_EQ(defaults.packet_size, 1024);
  EXPECT_EQ(defaults.remote_mode, 2);
  EXPECT_EQ(defaults.encryption, 0xFFFFFFFFu);
  EXPECT_EQ(defaults.audio_channels, 2);
  EXPECT_EQ(defaults.audio_channel_mask, 0x3);
  EXPECT_TRUE(defaults.sops);
  EXPECT_FALSE(defaults.hdr);

  auto asked = settings_for(StreamTarget{.host = "h", .width = 2560, .height = 1440, .fps = 120, .bitrate_kbps = 5000},
                            format::H265);
  EXPECT_EQ(asked.width, 2560);
  EXPECT_EQ(asked.height, 1440);
  // Follows the requested rate, 120 x 100, not the default of 60.
  EXPECT_EQ(asked.refresh_rate_x100, 12000);
  EXPECT_EQ(asked.bitrate_kbps, 5000);
  EXPECT_EQ(asked.video_formats, format::H265);
}

}  // namespace
}  // namespace orvane::stream
