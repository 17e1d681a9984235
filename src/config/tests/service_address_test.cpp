/*
 * Checks host extraction, the bootstrap comparison, the environment override and the development
 * markers, largely through tables of literal inputs. The functions that take the version, base or
 * environment value as parameters are used, so the process environment is not changed. The
 * bootstrap test also watches the log through LogCapture, which it clears before each case.
 */
#include <gtest/gtest.h>

#include "config/service_address.h"
#include "config/version.h"
#include "logging/tests/log_capture.h"

namespace orvane::config {
namespace {

TEST(UrlHost, HostRules) {
  struct Case {
    const char* address;
    std::optional<std::string> host;
  };
  // The rows cover letter case, port, path, user data and bracketed IPv6 hosts. The last five have
  // no host: one lacks "://", and the others have nothing left once path, port or brackets are
  // removed.
  const Case cases[] = {
      {"https://api.orvane.example", "api.orvane.example"},
      {"https://API.Orvane.Example/api/v1", "api.orvane.example"},
      {"http://api.orvane.example:8443/x?y#z", "api.orvane.example"},
      {"https://user:pw@host.example/p", "host.example"},
      {"https://a@b@host.example", "host.example"},
      {"https://[::1]:8080/x", "::1"},
      {"https://[fe80::1", "fe80::1"},
      {"https://host?q=1", "host"},
      {"https://host#frag", "host"},
      {"api.orvane.example", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.address), c.host) << c.address;
}

TEST(Bootstrap, OnlyTheHostsAreCompared) {
  auto& capture = orvane::testing::LogCapture::install();
  const std::string base = "https://api.orvane.example";
  struct Case {
    std::string discovered;
    std::optional<std::string> error;
  };
  // Another port, scheme or path is accepted as long as the host is equal. A subdomain or the
  // parent domain is a different host and is refused.
  const Case cases[] = {
      {base, std::nullopt},
      {"https://API.ORVANE.EXAMPLE/api/v1", std::nullopt},
      {"https://api.orvane.example:9443", std::nullopt},
      {"http://api.orvane.example", std::nullopt},
      {"api.orvane.example", "bootstrap API adresi geçersiz"},
      {"https://", "bootstrap API adresi geçersiz"},
      {"https://eu.api.orvane.example", "bootstrap API adresi gömülü adresle eşleşmiyor"},
      {"https://orvane.example", "bootstrap API adresi gömülü adresle eşleşmiyor"},
  };
  for (const auto& c : cases) {
    // Without this, the message of an earlier accepted case would break the check for an empty log
    // or satisfy the check for a new message.
    capture.clear();
    auto result = apply_bootstrap_against(base, c.discovered);
    if (c.error) {
      // error() may be read only when there is no value, so a wrong success has to end the test
      // here.
      ASSERT_FALSE(result.has_value()) << c.discovered;
      EXPECT_EQ(error_text(result.error()), *c.error);
      EXPECT_TRUE(capture.events().empty());  // refusals log nothing
    } else {
      EXPECT_TRUE(result.has_value()) << c.discovered;
      EXPECT_TRUE(capture.contains(logging::Level::Info, "orvane_desktop_lib::config", "sunucu keşfi tamamlandı"));
    }
  }
  // The discovered address is valid here, so the error can come only from the base.
  auto no_base = apply_bootstrap_against("not an address", base);
  ASSERT_FALSE(no_base.has_value());
  EXPECT_EQ(error_text(no_base.error()), "gömülü API adresi yok");
}

TEST(ApiBase, DevelopmentBuildsHonourTheEnvironment) {
  // The expected fallback comes from the build, so the table holds for whichever address was
  // configured.
  const std::string built_in = ORVANE_API_BASE_FOR_TESTS;
  struct Case {
    const char* version;
    const char* env;
    std::string expected;
  };
  // A null value is an unset variable and "" is one set to nothing; both fall back to the built-in
  // address. "0.1.0-devx" lacks the dot after "-dev", so it counts as a release.
  const Case cases[] = {
      {"0.1.0-dev.1", "http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"0.1.0-dev.1", " https://api.dev.orvane.example ", "https://api.dev.orvane.example"},
      {"0.1.0-dev.1", nullptr, built_in},
      {"0.1.0-dev.1", "", built_in},
      {"0.1.0-dev.1", "ftp://x", built_in},
      {"0.1.0-dev.1", "http://", built_in},
      {"0.1.84", "http://127.0.0.1:8123", built_in},  // release builds ignore it
      {"0.1.0-devx", "http://127.0.0.1:8123", built_in},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api_base_for(c.version, c.env), c.expected) << c.version << " " << (c.env ? c.env : "(unset)");
}

TEST(ApiBase, DevelopmentHosts) {
  EXPECT_TRUE(is_dev_api_base("https://api.dev.orvane.example"));
  EXPECT_TRUE(is_dev_api_base("http://localhost:8080"));
  EXPECT_TRUE(is_dev_api_base("http://127.0.0.1:8080"));
  EXPECT_FALSE(is_dev_api_base("https://api.orvane.example"));
  // The marker is ".dev." with a dot on both sides, so a host that begins with "dev." does not
  // match.
  EXPECT_FALSE(is_dev_api_base("https://dev.orvane.example"));
  // Loopback addresses are compared as exact text, not as a range.
  EXPECT_FALSE(is_dev_api_base("http://127.0.0.2"));
  EXPECT_FALSE(is_dev_api_base("garbage"));
}

TEST(Version, DevelopmentMarker) {
  EXPECT_TRUE(is_dev_version("0.1.0-dev.1"));
  EXPECT_FALSE(is_dev_version("0.1.84"));
  // The marker needs its closing dot; "-dev" at the end of a version is not enough.
  EXPECT_FALSE(is_dev_version("0.1.0-dev"));
  EXPECT_FALSE(app_version_text().empty());
}

}  // namespace
}  // namespace orvane::config
