/*
 * Runs the update check against a local HTTP server and compares offers and error messages as
 * exact texts. A test starts a server with one route, points the settings at it and passes a
 * PendingUpdate, which keeps the found release with its address, signature and headers.
 * run_update_check answers with the offer as JSON, or null when the release is not newer, and
 * updates what is pending. A failed check leaves an earlier pending release in place. Addresses
 * and headers that must be refused go straight to check_for_release, with no server running.
 */
#include "update/release_check.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "release_server.h"
#include "update/release_request.h"

namespace {

using namespace orvane::update;
using nlohmann::json;
using orvane::update::testing::ReleaseServer;

// Routes are keyed by the request target, so path, architecture and query must all be what the
// check really asks for.
std::string release_target() {
  return "/api/v1/releases/desktop/linux-" + machine_architecture() + "?channel=stable";
}

// Fields in extra are added or replace the defaults, but none can be taken away. The case without
// a url therefore builds its own document.
json release(const std::string& version, json extra = json::object()) {
  json doc = {{"version", version}, {"url", "http://127.0.0.1:9/installer"}, {"signature", "c2ln"}};
  doc.update(extra);
  return doc;
}

CheckSettings settings_for(const ReleaseServer& server) {
  CheckSettings s;
  // The extra slashes must be dropped before the path is added, or the request would not match the
  // route.
  s.api_base = server.base() + "//";
  s.current_version = "0.1.84";
  s.client_header = client_header_value("0.1.84", "install-1234");
  s.user_agent = "orvane-test";
  return s;
}

// No server answer in these tests offers 0.1.90, so finding it afterwards proves that the earlier
// record was kept.
UpdateRecord kept_record() {
  UpdateRecord r;
  r.version = "0.1.90";
  return r;
}

const base::Clock& clock_ = base::steady_clock();

TEST(ReleaseCheck, AsksTheReleaseEndpointWithTheClientHeaderAndKeepsTheOffer) {
  ReleaseServer server(json{{release_target(),
                             {{"body", release("0.2.0", {{"notes", "Yenilikler"}, {"minVersion", "0.2"}}).dump()},
                              {"content_type", "application/json"}}}});
  PendingUpdate pending;
  auto offer = run_update_check(settings_for(server), clock_, pending);
  ASSERT_TRUE(offer.has_value()) << offer.error().text();
  // The installed 0.1.84 is below the minVersion "0.2", hence forced is true. The dump is compared
  // whole, so the order of the keys counts too.
  EXPECT_EQ(offer->dump(), R"({"version":"0.2.0","currentVersion":"0.1.84","notes":"Yenilikler","forced":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], release_target());
  EXPECT_EQ(requests[0]["headers"]["x-orvane-client"], "desktop/0.1.84 linux kurulum=install-1234");

  auto kept = pending.copy();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->download_url, "http://127.0.0.1:9/installer");
  EXPECT_EQ(kept->signature, "c2ln");
  ASSERT_EQ(kept->headers.size(), 1u);
  // The header sent with the check is stored with the release as well.
  EXPECT_EQ(kept->headers[0].second, "desktop/0.1.84 linux kurulum=install-1234");
}

TEST(ReleaseCheck, AnswersAndWhatStaysPending) {
  struct Case {
    const char* name;
    json route;
    std::optional<std::string> offer;  // the answer's text, when the check succeeds
    std::optional<std::string> error;  // the error text otherwise
    // Says whether the earlier 0.1.90 must still be pending, which holds for the failed checks.
    bool kept_release_stays;
  };
  // The pre-release 0.1.84-dev.1 ranks below 0.1.84 and is not offered. The "v" in "v0.1.83" is
  // accepted, since that row answers null and not an unreadable version. Missing notes come out as
  // null, and without a minVersion forced is false.
  const Case cases[] = {
      {"no content", {{"status", 204}}, "null", std::nullopt, false},
      {"the same version", {{"body", release("0.1.84").dump()}}, "null", std::nullopt, false},
      {"an older version", {{"body", release("v0.1.83").dump()}}, "null", std::nullopt, false},
      {"the development build's release", {{"body", release("0.1.84-dev.1").dump()}}, "null", std::nullopt, false},
      {"no notes and no minimum",
       {{"body", release("0.1.85").dump()}},
       R"({"version":"0.1.85","currentVersion":"0.1.84","notes":null,"forced":false})",
       std::nullopt,
       false},
      {"server error",
       {{"status", 500}, {"body", "x"}},
       std::nullopt,
       "güncelleme denetlenemedi: sunucu 500 durum kodu döndü",
       true},
      {"not JSON",
       {{"body", "<html>"}},
       std::nullopt,
       "güncelleme denetlenemedi: sürüm belgesi JSON nesnesi değil",
       true},
      {"no download address",
       {{"body", json{{"version", "0.2.0"}, {"signature", "s"}}.dump()}},
       std::nullopt,
       "güncelleme denetlenemedi: sürüm belgesinde url yok",
       true},
      {"unreadable version",
       {{"body", release("yeni").dump()}},
       std::nullopt,
       "güncelleme denetlenemedi: sürüm okunamadı: yeni",
       true},
  };
  for (const auto& c : cases) {
    ReleaseServer server(json{{release_target(), c.route}});
    PendingUpdate pending;
    // Every case starts with a release already pending, so that both keeping and clearing it can
    // be seen.
    pending.replace(kept_record());
    auto answer = run_update_check(settings_for(server), clock_, pending);
    if (c.offer) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->dump(), *c.offer) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().text(), *c.error) << c.name;
    }
    auto kept = pending.copy();
    if (c.kept_release_stays) {
      ASSERT_TRUE(kept.has_value()) << c.name;
      EXPECT_EQ(kept->version, "0.1.90") << c.name;
    } else if (c.offer == "null") {
      // Reached only by rows that answer null: a successful check with nothing to offer clears the
      // earlier release.
      EXPECT_FALSE(kept.has_value()) << c.name;
    }
  }
}

TEST(ReleaseCheck, AnAnswerLaterThanTheLimitFailsTheCheck) {
  ReleaseServer server(json{{release_target(), {{"delay_ms", 3000}, {"body", release("0.2.0").dump()}}}});
  auto settings = settings_for(server);
  // A tenth of the server's delay, so the limit is hit well before the answer comes. The message
  // gives 300 in milliseconds, whereas a limit of 5000 reads "5 sn".
  settings.limits.total_ms = 300;
  PendingUpdate pending;
  auto answer = run_update_check(settings, clock_, pending);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "güncelleme denetlenemedi: istek 300 ms içinde tamamlanmadı");
}

// A release document is a few KiB: a reply body beyond 1 MiB ends the check at once instead of growing
// the process until the time limit, and what came in time is not accepted late.
TEST(ReleaseCheck, AReplyBodyBeyondTheCeilingIsRefused) {
  // 1024 * 1024 is the 1048576 that the error text names.
  constexpr size_t kCeiling = 1024 * 1024;
  const std::string document = release("0.2.0").dump();
  const std::string too_large = "güncelleme denetlenemedi: yanıt gövdesi 1048576 bayt sınırını aşıyor";
  struct Case {
    const char* name;
    json route;
    std::optional<std::string> error;  // none: the release is offered
  };
  // Blanks before a JSON document are allowed, so only the size decides. Padding of kCeiling minus
  // the document's size gives exactly 1048576 bytes, which pass; one more blank is refused. The
  // last row sends a short body but declares 100 GiB, so the declared length counts too.
  const Case cases[] = {
      {"blanks up to the ceiling, then the release",
       {{"body", std::string(kCeiling - document.size(), ' ') + document}},
       std::nullopt},
      {"one byte more", {{"body", std::string(kCeiling - document.size() + 1, ' ') + document}}, too_large},
      {"a valid release after 8 MiB of blanks", {{"body", std::string(8 * kCeiling, ' ') + document}}, too_large},
      {"the same without a length",
       {{"body", std::string(8 * kCeiling, ' ') + document}, {"no_length", true}},
       too_large},
      {"an endless body", {{"body", std::string(65536, ' ')}, {"endless", true}}, too_large},
      {"a length of 100 GiB over a short body", {{"body", document}, {"length", 100ull << 30}}, too_large},
  };
  for (const auto& c : cases) {
    ReleaseServer server(json{{release_target(), c.route}});
    PendingUpdate pending;
    auto answer = run_update_check(settings_for(server), clock_, pending);
    if (!c.error) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
      EXPECT_EQ((*answer)["version"], "0.2.0") << c.name;
    } else {
      EXPECT_FALSE(answer.has_value()) << c.name;
      // EXPECT_FALSE does not leave the test, so error() is read only when there is one and the
      // remaining cases still run.
      if (!answer.has_value()) {
        EXPECT_EQ(answer.error().text(), *c.error) << c.name;
      }
      // Most of these bodies end in a valid release, which must not become pending once the body
      // is refused.
      EXPECT_FALSE(pending.copy().has_value()) << c.name;
    }
  }
}

TEST(ReleaseCheck, RefusedBeforeAnyRequest) {
  struct Case {
    const char* api_base;
    const char* header;
    std::string error;
  };
  // The last row's address is well formed, so its refusal comes from the line break in the header
  // value, which would otherwise begin a second header line in the request.
  const Case cases[] = {
      {"api.orvane.example", "desktop/1", "güncelleme adresi geçersiz: göreli adres"},
      {"https://:443", "desktop/1", "güncelleme adresi geçersiz: adreste sunucu yok"},
      {"https://api.orvane example", "desktop/1", "güncelleme adresi geçersiz: adreste geçersiz karakter"},
      {"ftp://api.orvane.example", "desktop/1", "güncelleme adresi kabul edilmedi: yalnız http ve https adresleri"},
      {"https://127.0.0.1:9", "desktop/1\r\nX-Evil: 1",
       "güncelleme kimlik satırı kabul edilmedi: başlık değerinde denetim karakteri var"},
  };
  // Each case gets new settings without a user agent; the limits keep their defaults.
  for (const auto& c : cases) {
    CheckSettings s;
    s.api_base = c.api_base;
    s.current_version = "0.1.84";
    s.client_header = c.header;
    auto found = check_for_release(s, clock_);
    ASSERT_FALSE(found.has_value()) << c.api_base;
    EXPECT_EQ(found.error().text(), c.error) << c.api_base;
  }
}

TEST(ReleaseCheck, ClientHeaderNamesVersionPlatformAndInstallation) {
  EXPECT_EQ(client_header_value("0.1.84", "0f3a9c2e"), "desktop/0.1.84 linux kurulum=0f3a9c2e");
  // All trailing slashes go, while {{target}} and {{arch}} stay in the template as placeholders.
  // The requests above carry "linux" and the machine architecture in their place.
  EXPECT_EQ(release_endpoint_template("https://api.orvane.example///"),
            "https://api.orvane.example/api/v1/releases/desktop/{{target}}-{{arch}}?channel=stable");
}

}  // namespace
