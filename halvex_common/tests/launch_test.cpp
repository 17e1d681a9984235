/*
 * Builds launch requests, writes them through a QueryWriter and compares the resulting query text,
 * then feeds small XML bodies to the app list and cancel parsers. Query checks look for fragments
 * or a leading part instead of the whole string, so unrelated parameters can change without
 * breaking them. Parser checks cover both the values that are read and the error given when an
 * element or its text is absent.
 */
#include <gtest/gtest.h>

#include "http/request_url.hpp"
#include "http/launch.hpp"

namespace halvex {
namespace {

std::string query_of(const LaunchRequest& r) {
  std::string text;
  QueryWriter w(text);
  r.write_query(w);
  return text;
}

TEST(LaunchQuery, ExtraParametersAreDecodedAndEncodedAgain) {
  // Decoding comes first: '+' turns into a space and is written as %20, the malformed %zz stays
  // literal so its percent sign becomes %25, and the invalid byte FF becomes U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"&corever=1", "corever=1&"},
      {"", ""},
      {"a=1&&b=2", "a=1&b=2&"},
      {"flag", "flag=&"},
      {"k=a+b%2Bc%zz", "k=a%20b%2Bc%25zz&"},
      {"k=%FF", "k=%EF%BF%BD&"},
      {"k=v=w", "k=v%3Dw&"},
  };
  for (const auto& [extra, prefix] : cases) {
    LaunchRequest r;
    r.extra_parameters = extra;
    std::string q = query_of(r);
    // Cutting at "appid=" leaves just what the extra parameters produced, which must come ahead of
    // the request's own pairs.
    EXPECT_EQ(q.substr(0, q.find("appid=")), prefix) << extra;
  }
}

TEST(LaunchQuery, RikeyAndSurroundAudio) {
  LaunchRequest r;
  for (int i = 0; i < 16; ++i) r.rikey[i] = static_cast<uint8_t>(0xF0 + i % 16);
  r.audio_channels = 2;
  r.audio_channel_mask = 3;
  r.remote_controllers_bitmap = 65535;
  std::string q = query_of(r);
  EXPECT_NE(q.find("&rikey=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff&"), std::string::npos) << q;
  // The mask sits in the upper 16 bits and the channel count in the lower ones: 3 * 65536 + 2 =
  // 196610.
  EXPECT_NE(q.find("&surroundAudioInfo=196610&"), std::string::npos);
  EXPECT_NE(q.find("&remoteControllersBitmap=65535&gcmap=65535&"), std::string::npos);
  std::array<char, 35> buf;
  EXPECT_EQ(format_launch_mode(4294967295u, 4294967295u, 4294967295u, buf), "4294967295x4294967295x4294967295");
}

TEST(AppList, AppsInDocumentOrder) {
  auto r = parse_app_list(
      R"(<root status_code="200"><App><AppTitle>A</AppTitle><ID>5</ID><IsHdrSupported>2</IsHdrSupported></App>)"
      R"(<Other/><App><AppTitle>B &amp; C</AppTitle><ID>+6</ID><IsHdrSupported>1</IsHdrSupported></App>)"
      R"(<App><AppTitle>D</AppTitle><ID>7</ID><IsHdrSupported/></App></root>)");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->apps.size(), 3u);
  // HDR support is true for the value 1 alone; the 2 here and the empty element of the third app
  // both read as false.
  EXPECT_EQ(r->apps[0], (App{5, "A", false}));
  EXPECT_EQ(r->apps[1], (App{6, "B & C", true}));
  EXPECT_EQ(r->apps[2], (App{7, "D", false}));
  EXPECT_TRUE(parse_app_list(R"(<root status_code="200"/>)")->apps.empty());
  EXPECT_EQ(parse_app_list(R"(<root status_code="200"><App><AppTitle>A</AppTitle></App></root>)").error().text(),
            "detail was not found: ID");
}

TEST(Cancel, TrimsUnicodeWhiteSpace) {
  const std::pair<const char*, bool> cases[] = {
      {"0", false},
      {" 0 ", false},
      {"\xE2\x80\x83"
       "0\xC2\xA0",
       false},
      {"1", true},
      {"true", true},
      {"00", true},
  };
  for (const auto& [text, cancelled] : cases) {
    auto r = parse_cancel_response(std::string("<root><cancel>") + text + "</cancel></root>");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->cancelled, cancelled) << text;
  }
  // An element without text is an error, not a default answer.
  EXPECT_EQ(parse_cancel_response("<root><cancel/></root>").error().kind, ResponseError::Kind::XmlTextNotFound);
}

}  // namespace
}  // namespace halvex
