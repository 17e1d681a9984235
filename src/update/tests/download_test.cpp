/*
 * Runs download_update against a test HTTP server and checks the result, the written file, the
 * progress reports and the requests. The fixture supplies a combination that succeeds: bytes
 * served from a file, a record signed over the same bytes, and settings holding the matching
 * public key. Each test then alters the route, the record or the settings. One signing key serves
 * the whole suite, while the target directory belongs to a single test.
 */
#include "update/update_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "release_server.h"
#include "signing_fixture.h"
#include "update/installer_reads.h"

namespace {

using namespace orvane::update;
using nlohmann::json;
using orvane::update::testing::mode_of;
using orvane::update::testing::ReleaseServer;
using orvane::update::testing::SigningKey;
using orvane::update::testing::write_bytes;
namespace fs = std::filesystem;

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1.
// Equal chunks would hide one that was swapped or written twice.
std::vector<std::uint8_t> pattern(size_t size) {
  std::vector<std::uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + i / 251) & 0xFF);
  return out;
}

class Download : public ::testing::Test {
 protected:
  // The key is static so that it is made once, and so that the capture-less lambdas in the failure
  // table can use it.
  static void SetUpTestSuite() { key_ = new SigningKey("release"); }
  static void TearDownTestSuite() { delete key_; }

  // Serves the bytes under /installer with the route's other settings.
  std::unique_ptr<ReleaseServer> serve(const std::vector<std::uint8_t>& bytes, json route = json::object()) {
    // The directory is held by the fixture, so the served file outlasts this call; each server
    // gets a directory of its own.
    files_.push_back(std::make_unique<test_support::TempDir>("orvane-installer"));
    const auto path = *files_.back() / "installer.run";
    write_bytes(path, bytes);
    route["body_file"] = path.string();
    return std::make_unique<ReleaseServer>(json{{"/installer", route}});
  }
  UpdateRecord record_for(const ReleaseServer& server, const std::vector<std::uint8_t>& bytes) {
    UpdateRecord r;
    r.version = "0.2.0";
    r.download_url = server.base() + "/installer";
    // Signed over the bytes passed in, not over what the server sends, so the two can be made to
    // differ.
    r.signature = key_->sign(bytes);
    r.headers = {{"X-Orvane-Client", "desktop/0.1.84 linux kurulum=install-1"}};
    return r;
  }
  DownloadSettings settings() {
    DownloadSettings s;
    s.public_key = key_->public_key_base64();
    // The test server speaks plain http, which a release build refuses; one failure case switches
    // this on.
    s.release_build = false;
    s.user_agent = "orvane-test";
    return s;
  }
  // Where the download writes the installer.
  fs::path target() const { return dir_ / "Orvane-0.2.0-installer.run"; }
  std::vector<std::uint8_t> written() const {
    auto bytes = read_installer(target());
    // An unreadable file gives an empty vector, so a comparison with the expected bytes fails as
    // an ordinary test failure.
    return bytes ? *bytes : std::vector<std::uint8_t>{};
  }

  static SigningKey* key_;
  // A real clock, so the time limits in these tests pass in real time.
  const base::Clock& clock_ = base::steady_clock();
  std::vector<std::unique_ptr<test_support::TempDir>> files_;
  test_support::TempDir dir_{"orvane-download"};
};
SigningKey* Download::key_ = nullptr;

// The bytes go to the file as they come: whenever progress is reported, the file holds at least as
// much as was downloaded.
TEST_F(Download, WritesTheFileAsItComesReportsProgressAndSendsTheCheckHeadersAgain) {
  // The second round downloads to the same target while the first round's file is still there, so
  // replacing an existing installer is covered too.
  for (bool with_length : {true, false}) {
    const auto bytes = pattern(300 * 1024);
    auto server = serve(bytes, {{"chunk", 16 * 1024}, {"no_length", !with_length}});
    std::vector<UpdateProgress> events;
    std::vector<std::uint64_t> on_disk;
    auto got = download_update(record_for(*server, bytes), settings(), target(), clock_, [&](const UpdateProgress& p) {
      events.push_back(p);
      std::error_code ec;
      // Measured inside the callback, while the download is still running; afterwards the file
      // would have its full size for every event.
      on_disk.push_back(fs::file_size(target(), ec));
    });
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->path, target());
    EXPECT_EQ(got->digest, installer_digest(bytes));
    EXPECT_EQ(written(), bytes);
    // The installer must be executable by its owner and closed to everyone else.
    EXPECT_EQ(mode_of(target()), 0700u);
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      // Strictly greater: a report without new bytes since the last one would fail.
      EXPECT_GT(e.downloaded, last);
      last = e.downloaded;
      EXPECT_EQ(e.total, with_length ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
      EXPECT_GE(on_disk[i], e.downloaded);
    }
    // Without a known total no chunk counts as the completing one, so the last chunks may fall
    // within the 150 ms interval and go unreported.
    if (with_length) {
      EXPECT_EQ(events.back().downloaded, bytes.size());
    }

    const auto requests = server->requests();
    // Exactly one request, so the file came from a single transfer without a retry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["x-orvane-client"], "desktop/0.1.84 linux kurulum=install-1");
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
  }
}

TEST_F(Download, ASlowButSteadyDownloadArrivesWithinTheRealLimits) {
  // 8 MiB at about 4 MiB/s: far above 1 KiB/s, yet no chunk comes at once.
  const auto bytes = pattern(8 * 1024 * 1024);
  // 8 MiB in 128 KiB chunks makes 64 chunks; with 30 ms pauses that is roughly two seconds.
  auto server = serve(bytes, {{"chunk", 128 * 1024}, {"pause_ms", 30}});
  auto s = settings();
  // Guards the purpose of the test: with other limits in the settings it would say nothing about
  // the real slow window.
  ASSERT_EQ(s.limits.slow_window_ms, kDownloadLimits.slow_window_ms);
  auto got = download_update(record_for(*server, bytes), s, target(), clock_, [](const UpdateProgress&) {});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(fs::file_size(target()), bytes.size());
}

// Bytes a server sends past the length it announced are not part of the installer.
TEST_F(Download, ABodyLongerThanItsAnnouncedLengthEndsAtTheLength) {
  const auto bytes = pattern(200 * 1024);
  // The signature covers just the 200 KiB announced, so keeping any of the 64 KiB behind them
  // would also break verification.
  auto server = serve(bytes, {{"extra", 64 * 1024}});
  auto got = download_update(record_for(*server, bytes), settings(), target(), clock_, [](const UpdateProgress&) {});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(written(), bytes);
}

TEST_F(Download, FailuresAndTheirCauses) {
  const auto bytes = pattern(200 * 1024);
  // `change` runs on a record and settings that would succeed, so each case fails for its own
  // reason. `cause_start` is only a prefix, since some messages end in details such as the
  // address.
  struct Case {
    const char* name;
    json route;
    std::function<void(UpdateRecord&, DownloadSettings&)> change;
    std::string cause_start;
  };
  // Limits that let a download that no ceiling stops end by itself within seconds.
  static constexpr TransferLimits kQuickLimits{5'000, 60'000, 3'000, 1'024};
  const Case cases[] = {
      {"an endless body without a length (it stalls only far past the ceiling)",
       {{"endless", true}, {"stall_after", 32 * 1024 * 1024}},
       [](UpdateRecord&, DownloadSettings& s) {
         s.limits = kQuickLimits;
         // 1 MiB is the 1048576 in the expected cause; the server would send 32 MiB before
         // stalling.
         s.most_bytes = 1024 * 1024;
       },
       "kurucu 1048576 bayttan büyük"},
      {"an announced length past the ceiling", json::object(),
       [](UpdateRecord&, DownloadSettings& s) {
         s.limits = kQuickLimits;
         // Half of the 200 KiB served, so the announced length alone already exceeds it.
         s.most_bytes = 100 * 1024;
       },
       "kurucu 102400 bayttan büyük"},
      {"a stall",
       {{"chunk", 8 * 1024}, {"stall_after", 16 * 1024}},
       [](UpdateRecord&, DownloadSettings& s) {
         // The third value is the slow window of 1 s and the fourth the least rate, both named in
         // the cause. The server falls silent after 16 KiB.
         s.limits = TransferLimits{5'000, 60'000, 1'000, 1'024};
       },
       "indirme 1 sn boyunca saniyede 1024 bayttan yavaş kaldı"},
      {"no first byte",
       {{"delay_ms", 3000}},
       [](UpdateRecord&, DownloadSettings& s) {
         // Only the first-byte limit is short: the server waits 3000 ms against 300 ms, and the 30
         // s slow window cannot end the transfer earlier.
         s.limits = TransferLimits{300, 60'000, 30'000, 1'024};
       },
       "ilk bayt 300 ms içinde gelmedi"},
      {"missing file", json::object(), [](UpdateRecord& r, DownloadSettings&) { r.download_url += "-gone"; },
       "sunucu 404 durum kodu döndü"},
      {"a flipped byte", json::object(),
       [bytes](UpdateRecord& r, DownloadSettings&) {
         // The altered copy is signed while the original is served, so the two differ in a single
         // bit of byte 100.
         auto other = bytes;
         other[100] ^= 0x40;
         r.signature = key_->sign(other);
       },
       "imza doğrulanamadı: "},
      {"release builds want https", json::object(), [](UpdateRecord&, DownloadSettings& s) { s.release_build = true; },
       "indirme adresi https değil: http://"},
      {"no key", json::object(), [](UpdateRecord&, DownloadSettings& s) { s.public_key.reset(); },
       "güncelleme public key'i yapılandırmada yok"},
  };
  for (const auto& c : cases) {
    auto server = serve(bytes, c.route);
    // Built afresh for each case, so no change carries over into the next one.
    auto record = record_for(*server, bytes);
    auto s = settings();
    c.change(record, s);
    auto got = download_update(record, s, target(), clock_, [](const UpdateProgress&) {});
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.cause_start)) << c.name << ": " << got.error();
    EXPECT_FALSE(fs::exists(target())) << c.name;  // what was written is gone
  }
}

}  // namespace
