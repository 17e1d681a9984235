#include <gtest/gtest.h>

#include "http/client/transport.hpp"

namespace halvex {
namespace {

TEST(HostHttpClient, TimeLimits) {
  EXPECT_EQ(HostHttpClient().time_limit(), std::chrono::seconds(10));
  EXPECT_EQ(HostHttpClient::host_agent_config().time_limit(), std::chrono::seconds(90));
  PemBlock key{"PRIVATE KEY", {}, {1}};
  PemBlock cert{"CERTIFICATE", {}, {2}};
  auto pinned = HostHttpClient::with_certificates(key, cert, cert);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(pinned->time_limit(), std::chrono::seconds(10));
  EXPECT_TRUE(pinned->has_pinned_certificate());
  EXPECT_FALSE(HostHttpClient().has_pinned_certificate());
}

TEST(HostHttpClient, KeyLabels) {
  PemBlock cert{"CERTIFICATE", {}, {2}};
  for (const char* label : {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"}) {
    EXPECT_TRUE(HostHttpClient::with_certificates(PemBlock{label, {}, {1}}, cert, cert).has_value()) << label;
  }
  auto bad = HostHttpClient::with_certificates(cert, cert, cert);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, HttpClientError::Kind::Transport);
  EXPECT_EQ(bad.error().text(), "curl: no private key found in PEM");
}

TEST(HostHttpClient, RefusedUrlsSendNothing) {
  ClientInfo info{"id", {}};
  for (const char* hp : {"", "::1:47989", "a b:1", "h:99999", "h:1:2", "[::1"}) {
    auto r = HostHttpClient().server_info(Scheme::Http, info, hp);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpClientError::Kind::Http) << hp;
    EXPECT_EQ(r.error().text().rfind("http: ", 0), 0u);
  }
}

TEST(Hostport, IPv6InBrackets) {
  EXPECT_EQ(format_hostport("::1", 47989), "[::1]:47989");
  EXPECT_EQ(format_hostport("[fe80::1]", 1), "[fe80::1]:1");
  EXPECT_EQ(format_hostport("10.0.0.2", 47984), "10.0.0.2:47984");
  EXPECT_EQ(format_hostport("host.lan", 1), "host.lan:1");
  EXPECT_TRUE(check_authority("[::1]").has_value());
  EXPECT_TRUE(check_authority("[::ffff:127.0.0.1]:1").has_value());
}

TEST(ClientInfo, UuidText) {
  Uuid u;
  const uint8_t bytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::copy(std::begin(bytes), std::end(bytes), u.bytes.begin());
  EXPECT_EQ(u.to_text(), "00112233-4455-6677-8899-aabbccddeeff");
  const Uuid r = Uuid::random_v4();
  EXPECT_EQ(r.to_text()[14], '4');
  EXPECT_EQ(r.bytes[8] & 0xC0, 0x80);
  EXPECT_NE(r.to_text(), Uuid::random_v4().to_text());
}

}  // namespace
}  // namespace halvex
