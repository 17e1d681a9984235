// The host handle against the Python stand-in host: which requests each operation sends, in
// which order, and what it answers from its cache instead.
#include "host/stream_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <test_support/temp_dir.h>
#include <test_support/wait_until.h>

#include "crypto/openssl.hpp"
#include "python_host.hpp"
#include "stream/bindings/stream_error.hpp"

namespace halvex::host {
namespace {

using halvex::testing::PythonHost;
using halvex::testing::query_keys;
using halvex::testing::query_value;

constexpr const char* kUniqueId = "0123456789ABCDEF";
// Counting bytes make a wrong order or a lost leading zero visible in the hex text of the launch
// query.
constexpr std::array<uint8_t, 16> kRikey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint32_t kRikeyId = 77;

// Made once per test program and shared. The certificate file given to the host and the clients
// built by the tests must come from this same identity, or the host would not recognise the
// client.
const ClientIdentity& identity() {
  static const ClientIdentity id = [] {
    auto made = OpenSslCrypto().generate_client_identity();
    if (!made) throw std::runtime_error("no client identity: " + made.error().text());
    return *made;
  }();
  return id;
}

// The client certificate as a file the stand-in can be told to trust.
std::string identity_file() {
  // Lives as long as the test program, so that every host started by a test can read it.
  static const test_support::TempDir dir("host-handle");
  // Written on the first call only. The temporary stream closes at the end of its statement, so
  // the file is complete before its path is handed out. The folder is declared before the path
  // because it must exist when this initialiser runs.
  static const std::string path = [] {
    std::string file = (dir / "client.crt").string();
    std::ofstream(file, std::ios::binary) << identity().certificate.to_pem();
    return file;
  }();
  return path;
}

// "scheme path" of each request, in order.
std::vector<std::string> summary(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    // A failed handshake never got as far as a request path, so a fixed text takes its place in
    // the order.
    if (r.contains("tls_error")) {
      out.push_back("https tls_error");
    } else {
      out.push_back(r.value("scheme", "") + " " + r.value("path", ""));
    }
  }
  return out;
}

// Tests compare this value to tell operations apart: requests of one refresh share it, and
// separate operations differ.
std::string uuid_of(const nlohmann::json& request) {
  return query_value(request.value("query", ""), "uuid");
}

class StreamHostTest : public ::testing::Test {
 protected:
  // A host that trusts this test's client certificate, as after a pairing.
  void start_host(std::vector<std::string> options = {}) {
    options.push_back("--trust-client");
    options.push_back(identity_file());
    host_ = std::make_unique<PythonHost>(std::move(options));
    ASSERT_TRUE(host_->ok()) << host_->start_error();
  }

  std::unique_ptr<StreamHost> unpaired_handle() {
    return std::make_unique<StreamHost>(kUniqueId, "127.0.0.1", host_->http_port(), HostHttpClient());
  }

  // Two things make the handle paired: a client that carries the key and both certificates for the
  // TLS handshake, and the pairing record stored in the handle. Both use the same identity and
  // host certificate.
  std::unique_ptr<StreamHost> paired_handle() {
    auto client =
        HostHttpClient::with_certificates(identity().private_key, identity().certificate, host_->certificate());
    EXPECT_TRUE(client.has_value());
    auto handle = std::make_unique<StreamHost>(kUniqueId, "127.0.0.1", host_->http_port(), *client);
    handle->record_pairing(
        PairedClient{identity().certificate, identity().private_key, ServerIdentifier{host_->certificate()}});
    return handle;
  }

  std::vector<std::string> requests() const { return summary(host_->requests()); }

  // The stand-in logs a failed TLS handshake after the client has already given up on it, so a
  // log that should end with one is read again until it has `count` entries (at most 5 s).
  std::vector<std::string> requests_once_logged(size_t count) const {
    // The outcome of the wait is ignored on purpose: after a timeout the caller compares the short
    // log, and the failure then shows which entries are missing.
    std::vector<std::string> log;
    (void)test_support::wait_until(
        [&] {
          log = requests();
          return log.size() >= count;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
    return log;
  }

  std::unique_ptr<PythonHost> host_;
};

// These values come back in the launch query: the size and rate as mode "1920x1080x60", and the
// controller bitmap as gcmap "1".
stream::StreamSettings default_settings() {
  stream::StreamSettings s;
  s.width = 1920;
  s.height = 1080;
  s.fps = 60;
  s.refresh_rate_x100 = 6000;
  s.remote_controllers_bitmap = 1;
  return s;
}

// The log is read only after all the questions have been asked, so a getter that sent a request of
// its own would show up as a second entry.
TEST_F(StreamHostTest, FreshHandleRefreshesOnceAndAnswersEveryFactFromThatRead) {
  start_host();
  auto handle = unpaired_handle();

  auto version = handle->app_version();
  ASSERT_TRUE(version.has_value()) << version.error().text();
  EXPECT_EQ(*version, (ServerVersion{7, 1, 431, -1, ServerType::Sunshine}));
  auto game = handle->current_game();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(*game, 0u);
  auto gfe = handle->gfe_version();
  ASSERT_TRUE(gfe.has_value());
  EXPECT_EQ(*gfe, std::optional<std::string>("3.23.0.74"));
  auto codecs = handle->server_codec_mode_support();
  ASSERT_TRUE(codecs.has_value());
  // 65793 is 0x10101, which is 65536 + 256 + 1, so three separate bits must survive the parsing.
  EXPECT_EQ(codecs->bits, 65793u);
  auto https = handle->https_address();
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(*https, "127.0.0.1:" + std::to_string(host_->https_port()));

  // Unpaired: no app list and no permissions, and asking sends nothing.
  auto apps = handle->app_list();
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error().kind, HostError::Kind::Unauthenticated);
  auto permissions = handle->apollo_permissions();
  ASSERT_FALSE(permissions.has_value());
  EXPECT_EQ(permissions.error().text(), "unauthenticated");

  auto log = host_->requests();
  EXPECT_EQ(summary(log), std::vector<std::string>{"http /serverinfo"});
  // Stops the test before log[0] is read if the log does not hold exactly one entry.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(query_keys(log[0]["query"]), (std::vector<std::string>{"uniqueid", "uuid"}));
  EXPECT_EQ(query_value(log[0]["query"], "uniqueid"), kUniqueId);
}

TEST_F(StreamHostTest, UnpairedRefreshIsOnePlainRequestWithItsOwnUuid) {
  start_host();
  auto handle = unpaired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  ASSERT_TRUE(handle->refresh().has_value());
  auto log = host_->requests();
  EXPECT_EQ(summary(log), (std::vector<std::string>{"http /serverinfo", "http /serverinfo"}));
  ASSERT_EQ(log.size(), 2u);
  // The text form is 32 hex digits and 4 hyphens.
  EXPECT_EQ(uuid_of(log[0]).size(), 36u);
  EXPECT_NE(uuid_of(log[0]), uuid_of(log[1]));
  // Parsing checks the form as well as the length. The upper half of byte 6 holds the version, so
  // a byte of 0x4a shifted right by 4 gives 4.
  auto parsed = Uuid::parse(uuid_of(log[0]));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bytes[6] >> 4, 4);  // version 4
}

// The shared uuid shows that the three requests belong to one operation. The getters are asked
// afterwards, and the log must still hold three entries.
TEST_F(StreamHostTest, PairedRefreshReadsPlainInfoThenHttpsInfoThenAppListUnderOneUuid) {
  start_host({"--kind", "apollo"});
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());

  auto log = host_->requests();
  EXPECT_EQ(summary(log), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(uuid_of(log[0]), uuid_of(log[1]));
  EXPECT_EQ(uuid_of(log[1]), uuid_of(log[2]));
  EXPECT_TRUE(log[1]["client_cert"].get<bool>());

  auto apps = handle->app_list();
  ASSERT_TRUE(apps.has_value()) << apps.error().text();
  EXPECT_EQ(*apps, (std::vector<App>{{1, "Desktop", true}, {2, "Steam Big Picture", false}}));
  auto permissions = handle->apollo_permissions();
  ASSERT_TRUE(permissions.has_value());
  // There are two layers here: the outer result says whether the question could be answered, the
  // inner optional whether the host reported any permissions.
  ASSERT_TRUE(permissions->has_value());
  EXPECT_EQ((*permissions)->bits, ApolloPermissions::KNOWN);
  auto version = handle->app_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->server_type, ServerType::Apollo);
  EXPECT_EQ(host_->requests().size(), 3u);  // all from the cache
}

// Asks for the app list first, on a cold handle. The read this causes must also fill the plain
// facts, so the version question after it adds no request.
TEST_F(StreamHostTest, FreshPairedHandleAskedForTheAppListRefreshesOnce) {
  start_host();
  auto handle = paired_handle();
  auto apps = handle->app_list();
  ASSERT_TRUE(apps.has_value()) << apps.error().text();
  EXPECT_EQ(apps->size(), 2u);
  ASSERT_TRUE(handle->app_version().has_value());
  EXPECT_EQ(requests(), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));
}

TEST_F(StreamHostTest, RefusedHttpsInfoKeepsThePlainInfo) {
  // The host no longer knows this client: the TLS handshake fails on the HTTPS read.
  host_ = std::make_unique<PythonHost>();
  ASSERT_TRUE(host_->ok()) << host_->start_error();
  auto handle = paired_handle();

  auto refreshed = handle->refresh();
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind, HostError::Kind::Backend);
  // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of the
  // text comes from the TLS failure and is left open.
  EXPECT_EQ(refreshed.error().text().rfind("request: ", 0), 0u) << refreshed.error().text();
  ASSERT_TRUE(refreshed.error().request.has_value());
  // The failed handshake must also end the refresh: no app list request may follow it.
  EXPECT_EQ(requests_once_logged(2), (std::vector<std::string>{"http /serverinfo", "https tls_error"}));

  // The plain reply stays cached: facts come without another request.
  auto version = handle->app_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 7);
  EXPECT_EQ(host_->requests().size(), 2u);

  // There is no app list, so asking for it refreshes again, and fails the same way.
  auto apps = handle->app_list();
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error().kind, HostError::Kind::Backend);
  // Four entries are two refreshes of two requests each. The last one is a failed handshake, hence
  // the wait for the log.
  EXPECT_EQ(requests_once_logged(4),
            (std::vector<std::string>{"http /serverinfo", "https tls_error", "http /serverinfo", "https tls_error"}));
}

TEST_F(StreamHostTest, FailedAppListKeepsThePreviousListAndTheNewInfo) {
  start_host();
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  // Sent after the first refresh, so the handle already holds a list and game 0. The new game
  // number 9 then tells new info from old, and the 503 strikes only the third request of the next
  // refresh.
  ASSERT_TRUE(host_->configure({{"status", "/applist=503"}, {"current_game", "9"}}));

  auto refreshed = handle->refresh();
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind, HostError::Kind::Backend);
  ASSERT_TRUE(refreshed.error().request.has_value());
  EXPECT_EQ(refreshed.error().request->status, std::optional<long>(503));

  auto apps = handle->app_list();
  ASSERT_TRUE(apps.has_value());
  EXPECT_EQ(apps->size(), 2u);
  auto game = handle->current_game();  // from the HTTPS info of the failed refresh
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(*game, 9u);
  // The three entries are those of the failed refresh, so both getters above were answered from
  // the cache.
  EXPECT_EQ(requests(), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));
}

TEST_F(StreamHostTest, UnreachableHostIsABackendErrorAndCachesNothing) {
  start_host();
  // The stand-in's HTTPS port does not speak plain HTTP.
  StreamHost handle(kUniqueId, "127.0.0.1", host_->https_port(),
                    HostHttpClient().with_time_limit(std::chrono::seconds(3)));
  auto version = handle.app_version();
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind, HostError::Kind::Backend);
  EXPECT_EQ(version.error().text().rfind("request: curl: ", 0), 0u) << version.error().text();
}

// One choice between the two requests: the inputs are the force flag and the game the host
// reports, with 0 for none, and path is the request that must follow.
struct LaunchCase {
  const char* what;
  bool force_resume;
  int current_game;
  const char* path;
};

// A resume is expected when it is forced or when the current game is not 0, and a launch only when
// neither holds. The forced row with game 0 shows that the flag alone is enough.
TEST_F(StreamHostTest, LaunchOrResumeChoosesByForceAndRunningGame) {
  start_host({"--kind", "apollo"});
  const LaunchCase cases[] = {
      {"nothing running", false, 0, "/launch"},
      {"a game running", false, 7, "/resume"},
      {"forced", true, 0, "/resume"},
      {"forced with a game", true, 7, "/resume"},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the handle's first read, which is where the game number is picked up. A new
    // handle for each row keeps the previous row's number out of the cache, and the reset log
    // makes the count of four hold for each row.
    ASSERT_TRUE(host_->configure({{"kind", "apollo"}, {"current_game", std::to_string(c.current_game)}}));
    auto handle = paired_handle();
    auto settings = default_settings();
    // The extra query text starts with its own "&", because it is inserted as it stands: corever
    // appears right after uuid and before appid.
    auto info = handle->launch_or_resume(5, settings, kRikey, kRikeyId, "&corever=1", c.force_resume);
    ASSERT_TRUE(info.has_value()) << info.error().text();

    // A fresh handle reads the host once, then sends the one launch or resume request.
    auto log = host_->requests();
    EXPECT_EQ(summary(log), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist",
                                                      std::string("https ") + c.path}));
    ASSERT_EQ(log.size(), 4u);
    const std::string query = log[3]["query"];
    // Compares the order as well as the names, so a moved, missing or repeated parameter fails
    // here.
    EXPECT_EQ(query_keys(query),
              (std::vector<std::string>{"uniqueid", "uuid", "corever", "appid", "mode", "additionalStates", "sops",
                                        "rikey", "rikeyid", "localAudioPlayMode", "surroundAudioInfo",
                                        "remoteControllersBitmap", "gcmap", "gcpersist"}));
    EXPECT_EQ(query_value(query, "appid"), "5");
    EXPECT_EQ(query_value(query, "mode"), "1920x1080x60");
    // Two lower-case hex digits per byte: 1 becomes "01" and 10 becomes "0a", which makes 32
    // characters for the 16 bytes. The key id next to it is sent in decimal.
    EXPECT_EQ(query_value(query, "rikey"), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(query_value(query, "rikeyid"), "77");
    // 196610 is 3 * 65536 + 2. default_settings leaves the audio fields alone, so this is what
    // their defaults produce.
    EXPECT_EQ(query_value(query, "surroundAudioInfo"), "196610");
    EXPECT_EQ(query_value(query, "gcmap"), "1");
    EXPECT_NE(uuid_of(log[3]), uuid_of(log[0]));  // its own operation

    // The answer must be enough to start a stream without asking the handle again: address,
    // session URL, host facts, and the same key and key id that were passed in.
    EXPECT_EQ(info->address, "127.0.0.1");
    EXPECT_EQ(info->rtsp_session_url, std::optional<std::string>("rtsp://127.0.0.1:48010"));
    EXPECT_EQ(info->gfe_version, std::optional<std::string>("3.23.0.74"));
    EXPECT_EQ(info->app_version, (ServerVersion{7, 1, 431, -1, ServerType::Apollo}));
    EXPECT_EQ(info->server_codec_mode_support, 65793u);
    ASSERT_TRUE(info->apollo_permissions.has_value());
    EXPECT_EQ(info->apollo_permissions->bits, ApolloPermissions::KNOWN);
    EXPECT_EQ(info->rikey, kRikey);
    EXPECT_EQ(info->rikeyid, kRikeyId);
  }
}

TEST_F(StreamHostTest, WarmHandleLaunchesWithoutReadingTheHostAgain) {
  start_host();
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  // This also empties the log. A handle that read the host again would see game 3 and resume, so
  // the single /launch below proves that the cached 0 was used.
  ASSERT_TRUE(host_->configure({{"current_game", "3"}}));  // the cache still says 0
  auto info = handle->launch_or_resume(1, default_settings(), kRikey, kRikeyId, "", false);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(requests(), std::vector<std::string>{"https /launch"});
}

TEST_F(StreamHostTest, RefusedResumeIsNotFollowedByALaunch) {
  start_host();
  // The reply says status 200 but resume 0, so the request itself succeeds and only the content
  // carries the refusal. That is why the error kind is ResumeRefused and not Backend.
  std::string refusal =
      host_->write_file("resume0.xml", "<?xml version=\"1.0\"?><root status_code=\"200\"><resume>0</resume></root>");
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  ASSERT_TRUE(host_->configure({{"reply", "/resume=" + refusal}, {"current_game", "4"}}));
  auto info = handle->launch_or_resume(1, default_settings(), kRikey, kRikeyId, "", true);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, HostError::Kind::ResumeRefused);
  EXPECT_EQ(info.error().text(), "the host refused to resume the session");
  // One entry shows that the refused resume was neither repeated nor turned into a launch.
  EXPECT_EQ(requests(), std::vector<std::string>{"https /resume"});
}

TEST_F(StreamHostTest, FailedLaunchRequestIsABackendError) {
  start_host();
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  // Set after the refresh, so the handle is warm and the failing launch is the only request in the
  // log. A 503 must come back as an error and must not be tried again.
  ASSERT_TRUE(host_->configure({{"status", "/launch=503"}}));
  auto info = handle->launch_or_resume(1, default_settings(), kRikey, kRikeyId, "", false);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, HostError::Kind::Backend);
  EXPECT_EQ(info.error().text().rfind("request: ", 0), 0u);
  EXPECT_EQ(requests(), std::vector<std::string>{"https /launch"});
}

TEST_F(StreamHostTest, FailureThrownInsideWithClientLeavesTheHandleUsable) {
  // The client mutex is released on the way out, so the next operation neither hangs nor fails.
  start_host();
  auto handle = paired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  // Clears the first refresh from the log, so that the final comparison covers only what is sent
  // after the throw.
  ASSERT_TRUE(host_->configure());
  // The exception must reach the caller unchanged. If it left the lock refusing later takes, as
  // PoisonMutex does, the refresh below would fail.
  EXPECT_THROW(
      (void)handle->with_client([](const HostHttpClient&) -> int { throw std::runtime_error("failed mid-request"); }),
      std::runtime_error);
  ASSERT_TRUE(handle->refresh().has_value());
  // with_client wraps the callback's return value in a result of its own, so the 1 is read through
  // one more layer.
  auto answered = handle->with_client([](const HostHttpClient&) { return 1; });
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, 1);
  EXPECT_EQ(requests(), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));
}

// Changes a live handle from unpaired to paired. The same refresh call sends one request before
// install_pairing and three after it, without a new handle being built.
TEST_F(StreamHostTest, InstalledPairingTurnsOnTheHttpsReads) {
  start_host();
  auto handle = unpaired_handle();
  ASSERT_TRUE(handle->refresh().has_value());
  EXPECT_FALSE(handle->paired_client().has_value());

  auto client = HostHttpClient::with_certificates(identity().private_key, identity().certificate, host_->certificate());
  ASSERT_TRUE(client.has_value());
  handle->install_pairing(
      *client, PairedClient{identity().certificate, identity().private_key, ServerIdentifier{host_->certificate()}});
  auto after = handle->paired_client();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->server_certificate.certificate, host_->certificate());

  // Drops the unpaired refresh from the log, leaving only the requests made with the installed
  // client.
  ASSERT_TRUE(host_->configure());
  ASSERT_TRUE(handle->refresh().has_value());
  EXPECT_EQ(requests(), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));

  // A cancel through the handle's own client.
  auto https = handle->https_address();
  ASSERT_TRUE(https.has_value());
  auto cancelled = handle->with_client([&](const HostHttpClient& c) {
    return c.cancel(ClientInfo{kUniqueId, Uuid::random_v4()}, *https);
  });
  // The outer result is that of with_client, the inner one that of the cancel request. Both must
  // hold before the reply can be read.
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(cancelled->has_value());
  EXPECT_TRUE((*cancelled)->cancelled);
}

// The handle's cancel check goes with every request, also through a client installed later; the
// host sees none of them.
TEST_F(StreamHostTest, ACancelCheckCallsOffEveryRequestOfTheHandle) {
  start_host();
  auto handle = unpaired_handle();
  // Answering true from the start calls off even the first request. The caller sees an ordinary
  // Backend error, told apart only by its text.
  handle->set_cancel([] { return true; });
  auto plain = handle->refresh();
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, HostError::Kind::Backend);
  EXPECT_EQ(plain.error().text(), "request: curl: the request was called off");

  auto client = HostHttpClient::with_certificates(identity().private_key, identity().certificate, host_->certificate());
  ASSERT_TRUE(client.has_value());
  handle->install_pairing(
      *client, PairedClient{identity().certificate, identity().private_key, ServerIdentifier{host_->certificate()}});
  // The called-off refresh cached nothing, so this question needs a request too. It goes through
  // the newly installed client and must fail as well, which shows that the check was carried over.
  EXPECT_FALSE(handle->app_version().has_value());
  EXPECT_TRUE(requests().empty());

  // Replacing the check is enough to make the handle work again: an earlier call-off leaves no
  // lasting state behind.
  handle->set_cancel([] { return false; });
  EXPECT_TRUE(handle->refresh().has_value());
  EXPECT_EQ(requests(), (std::vector<std::string>{"http /serverinfo", "https /serverinfo", "https /applist"}));
}

// Without brackets the colon before the port could not be told from those inside an IPv6 address.
// An address that already has them must not get a second pair, and a host name, which holds no
// colon, stays as it is. No host is started, since the text is formed without a connection.
TEST(StreamHostAddressTest, Ipv6LiteralGetsBracketsInTheAddress) {
  StreamHost v6("id", "::1", 47989, HostHttpClient());
  EXPECT_EQ(v6.http_address(), "[::1]:47989");
  StreamHost bracketed("id", "[fe80::1]", 47989, HostHttpClient());
  EXPECT_EQ(bracketed.http_address(), "[fe80::1]:47989");
  StreamHost name("id", "host.local", 1, HostHttpClient());
  EXPECT_EQ(name.http_address(), "host.local:1");
}

}  // namespace
}  // namespace halvex::host
