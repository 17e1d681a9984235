/*
 * Runs guard_main_navigation over a table of labels and addresses and checks its three effects
 * together: the returned verdict, the address handed to the callback, and the logged warning. The
 * log goes through one shared capture, which is emptied before each row so that a row sees only
 * its own events.
 */
#include "navigation_guard/navigation_guard.h"

#include <gtest/gtest.h>

#include "logging/tests/log_capture.h"
#include "navigation_guard/main_navigation.h"

namespace orvane::navigation_guard {
namespace {

using orvane::testing::LogCapture;

TEST(NavigationGuard, TableOfAddresses) {
  const struct {
    const char* label;
    const char* address;
    bool allowed;
    const char* logged_scheme;  // null: no refusal logged
    const char* logged_host;
    // Whether the callback must receive the address. Among the refused rows this holds for https
    // alone; http, mailto, file and the rest are refused without it.
    bool event;
  } cases[] = {
      {"main", "orvane://localhost/", true, nullptr, nullptr, false},
      {"main", "orvane://localhost/leases/42?x=1", true, nullptr, nullptr, false},
      {"main", "orvane://other/any", true, nullptr, nullptr, false},
      {"main", "about:blank", true, nullptr, nullptr, false},
      {"main", "about:srcdoc", true, nullptr, nullptr, false},
      {"main", "https://localhost/any/path", true, nullptr, nullptr, false},
      {"main", "http://localhost:8080/", true, nullptr, nullptr, false},  // no port rule
      {"main", "HTTPS://LOCALHOST/x", true, nullptr, nullptr, false},
      {"main", "https://accounts.google.com/o?x=1", false, "https", "accounts.google.com", true},
      {"main", "https://user@evil.test:8443/p", false, "https", "evil.test", true},
      {"main", "https://localhost.evil.test/", false, "https", "localhost.evil.test", true},
      {"main", "https://sub.localhost/", false, "https", "sub.localhost", true},
      {"main", "http://evil.test/", false, "http", "evil.test", false},
      {"main", "mailto:someone@example.test", false, "mailto", "-", false},
      {"main", "file:///etc/passwd", false, "file", "-", false},
      {"main", "javascript:alert(1)", false, "javascript", "-", false},
      {"main", "no scheme at all", false, "", "-", false},
      {"stream", "https://evil.test/", true, nullptr, nullptr, false},
      {"Main", "https://evil.test/", true, nullptr, nullptr, false},
  };
  // One capture serves the whole table, so the counts below depend on the clear at the top of each
  // round.
  auto& capture = LogCapture::install();
  for (const auto& c : cases) {
    capture.clear();
    std::vector<std::string> events;
    const bool allowed =
        guard_main_navigation(c.label, c.address, [&](const std::string& address) { events.push_back(address); });
    EXPECT_EQ(allowed, c.allowed) << c.label << " " << c.address;
    EXPECT_EQ(events, c.event ? std::vector<std::string>{c.address} : std::vector<std::string>{}) << c.address;
    const auto logged = capture.events();
    if (!c.logged_scheme) {
      // An allowed navigation must leave no trace in the log.
      EXPECT_TRUE(logged.empty()) << c.address;
      continue;
    }
    // Fatal, because the checks below index the first event; the field count further down is fatal
    // for the same reason.
    ASSERT_EQ(logged.size(), 1u) << c.address;
    EXPECT_EQ(logged[0].level, logging::Level::Warn);
    EXPECT_EQ(logged[0].target, "navigation");
    EXPECT_EQ(logged[0].message, "ana pencerenin dış adrese gitmesi engellendi");
    ASSERT_EQ(logged[0].fields.size(), 2u);
    // Fields are checked by position, so the scheme has to be logged before the host.
    EXPECT_EQ(logged[0].fields[0].value, c.logged_scheme) << c.address;
    EXPECT_EQ(logged[0].fields[1].value, c.logged_host) << c.address;
  }
}

}  // namespace
}  // namespace orvane::navigation_guard
