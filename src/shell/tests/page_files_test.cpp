// The packed page files, their lookup, the policies and the packing tool (no display needed).

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "shell/gtk/event_name.h"
#include "shell/page_assets/embedded_assets.h"
#include "shell/page_assets/page_policy.h"
#include "test_support/temp_dir.h"
#include "fixture_assets.h"

namespace orvane::page {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the hash in the quoted form a script-src directive takes. The 32 digest bytes make 44
// base64 characters (ten full groups and one padded with "="), so the zeroed 64-byte buffer holds
// them with their terminator.
std::string hash_source(const std::vector<std::uint8_t>& data) {
  unsigned char digest[32];
  EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Every file of the folder is in the table under "/" + its name and unpacks to exactly its bytes;
// the one script's hash is the global hash.
void expect_matches_folder(const EmbeddedAssets& assets, const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++count;
    const std::string key = "/" + entry.path().filename().string();
    const auto* file = find_file(assets, key);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(file, nullptr) << key;
    auto unpacked = unpack(*file);
    ASSERT_TRUE(unpacked.ok()) << key;
    EXPECT_EQ(unpacked.bytes, read(entry.path())) << key;
    // Compression can make a tiny or already compressed file slightly larger, so up to 63 bytes of
    // growth are accepted.
    EXPECT_LT(file->compressed_size, file->unpacked_size + 64) << key;
    if (entry.path().extension() == ".js") {
      // The size is checked first because the next line reads element 0. With a single hash in the
      // table, a second script in the folder would fail the comparison.
      ASSERT_EQ(assets.script_hashes.size(), 1u);
      EXPECT_EQ(assets.script_hashes[0], hash_source(read(entry.path())));
    }
  }
  // The loop shows that each file on disk is in the table; the equal counts show that the table
  // holds no further entry.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(assets.files.size(), 6u);
}

TEST(PageFiles, FixtureTableHoldsTheSixFilesExactly) {
  expect_matches_folder(fixture_assets(), ORVANE_FIXTURE_DIST);
}

TEST(PageFiles, ProgramTableHoldsThePageBuild) {
  // The program's table gets the same check, so the page folder must be the very build the table
  // was packed from: one changed byte fails the comparison.
  expect_matches_folder(embedded_assets(), ORVANE_PAGE_DIST);
}

TEST(PageFiles, ContentTypesFollowTheExtension) {
  // The whole value is compared, charset included: the HTML, script and style types name UTF-8,
  // while the images, SVG among them, carry no charset.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/chunk-t3st00js.js", "text/javascript; charset=utf-8"},
      {"/chunk-t3st0css.css", "text/css; charset=utf-8"},
      {"/favicon-t3st0ico.ico", "image/x-icon"},
      {"/logo-t3st0svg.svg", "image/svg+xml"},
      {"/512x512-t3st0png.png", "image/png"}};
  for (const auto& [key, type] : cases) {
    const auto* file = find_file(fixture_assets(), key);
    ASSERT_NE(file, nullptr) << key;
    EXPECT_EQ(file->content_type, type) << key;
  }
}

TEST(PageFiles, KeysMatchExactlyAndRoutesAnswerTheStartPage) {
  const auto& assets = fixture_assets();
  // The lookup does no normalising: a change of case, a missing or doubled leading slash and a
  // trailing blank all miss, and an empty key finds nothing.
  for (const char* miss : {"/Index.html", "index.html", "/index.html ", "/INDEX.HTML", "//index.html", ""}) {
    EXPECT_EQ(find_file(assets, miss), nullptr) << miss;
  }
  // A path under /leases/ needs exactly one non-empty segment: abc-123 gets the start page, while
  // an empty segment and a/b get nothing. Files answer with their own key, and an unknown path
  // such as /nothing does not fall back to the start page.
  const std::vector<std::pair<std::string, std::optional<std::string>>> routes = {
      {"/", "/index.html"},
      {"/login", "/index.html"},
      {"/leases/abc-123", "/index.html"},
      {"/index.html", "/index.html"},
      {"/512x512-t3st0png.png", "/512x512-t3st0png.png"},
      {"/leases/", std::nullopt},
      {"/leases/a/b", std::nullopt},
      {"/Login", std::nullopt},
      {"/login/", std::nullopt},
      {"/chunk-T3ST00JS.js", std::nullopt},
      {"/nothing", std::nullopt},
  };
  for (const auto& [path, expected] : routes) {
    auto got = resolve_request_path(assets, path);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, expected) << path;
  }
}

TEST(PagePolicy, HashesGoIntoScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const auto policy = with_script_hashes(production_policy(), hashes);
  // 'self' stays in front, the hashes follow in the order given, and the semicolon shows that the
  // directive ends right after them.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos) << policy;
  // The inner searches find script-src and then the semicolon that closes it. Looking for sha256
  // from there on catches a hash added to a later directive.
  EXPECT_EQ(policy.find("sha256", policy.find(";", policy.find("script-src"))), std::string::npos);
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src"));
  EXPECT_TRUE(policy.ends_with("; form-action 'none'"));
  // A script-src directive replaces default-src for scripts, so the added one has to repeat 'self'
  // or the page's own script files would no longer be allowed.
  EXPECT_EQ(with_script_hashes("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
  // Without hashes the policy comes back unchanged.
  EXPECT_EQ(with_script_hashes(production_policy(), {}), production_policy());
}

TEST(PagePolicy, ProductionPolicyLimitsTheServiceToItsSubdomains) {
  const std::string policy(production_policy());
  // The domain macro is joined by literal concatenation, so it must be defined as a quoted string.
  // The "*." covers subdomains and leaves out the bare domain.
  EXPECT_NE(policy.find("connect-src 'self' ipc: ipc://localhost https://*." ORVANE_TEST_SERVICE_DOMAIN
                        " wss://*." ORVANE_TEST_SERVICE_DOMAIN),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos);
  // The leading blank and the colon limit this to sources starting with plain http; https: does
  // not match. The ws: check below works the same way.
  EXPECT_EQ(policy.find(" http:"), std::string::npos);
  EXPECT_EQ(policy.find(" ws:"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

// The directive `name` of `policy` (without its name), or nothing when absent.
std::optional<std::string> directive(std::string_view policy, std::string_view name) {
  std::size_t pos = 0;
  while (pos < policy.size()) {
    auto end = policy.find(';', pos);
    // The last directive may have no semicolon. It then runs to the end of the policy, and end + 1
    // stops the loop.
    if (end == std::string_view::npos) end = policy.size();
    auto d = policy.substr(pos, end - pos);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    // The blank after the name keeps longer names out: asking for script-src must not return
    // script-src-elem. A directive with no value therefore counts as absent.
    if (d.starts_with(std::string(name) + " ")) return std::string(d.substr(name.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

TEST(PagePolicy, OnlyTheCheckoutFrameAdmitsTheCardProviderScript) {
  // In a release build both entries are the same policy; in a development build the second is the
  // development policy, so both get checked there.
  std::vector<std::string_view> page_policies = {production_policy(), served_policy()};
  for (auto policy : page_policies) {
    const auto script = directive(policy, "script-src");
    ASSERT_TRUE(script) << policy;
    EXPECT_EQ(script->find("stripe"), std::string::npos) << policy;
    const auto frames = directive(policy, "frame-src");
    ASSERT_TRUE(frames) << policy;
    // The blank after localhost ends the source there, so a longer host name starting with
    // localhost would not pass.
    EXPECT_TRUE(frames->starts_with("orvane-checkout://localhost ")) << policy;
  }
  const auto checkout = checkout_policy();
  // These directives are compared whole, so one more host in any of them fails the test.
  EXPECT_EQ(directive(checkout, "default-src"), "'none'");
  EXPECT_EQ(directive(checkout, "script-src"),
            "'self' https://js.stripe.com https://*.js.stripe.com https://checkout.stripe.com");
  EXPECT_EQ(directive(checkout, "connect-src"), "https://*.stripe.com https://*.stripe.network");
  EXPECT_EQ(std::string(checkout).find("ipc"), std::string::npos);
  // With its colon this finds the page's own scheme only; orvane-checkout: would not match.
  EXPECT_EQ(std::string(checkout).find("orvane:"), std::string::npos);
}

#ifdef ORVANE_DEV_BUILD
TEST(PagePolicy, DevelopmentBuildsServeTheDevelopmentPolicy) {
  const std::string policy(development_policy());
  EXPECT_EQ(served_policy(), development_policy());
  EXPECT_EQ(policy.find("form-action"), std::string::npos);
  // A bare scheme such as http: matches any host, where the production policy names subdomains of
  // one domain.
  EXPECT_NE(policy.find("connect-src 'self' ipc: ipc://localhost http: https: ws: wss:"), std::string::npos);
}
#else
TEST(PagePolicy, ReleaseBuildsServeTheProductionPolicy) {
  EXPECT_EQ(served_policy(), production_policy());
}
#endif

// The packing tool, run on a copy of the fixture.
class PackTool : public ::testing::Test {
 protected:
  // Each test gets its own copy, so it can edit or delete files without touching the fixture that
  // other tests read.
  void SetUp() override {
    dist_ = root_.path() / "dist";
    fs::copy(ORVANE_FIXTURE_DIST, dist_);
  }

  // Exit status and the generated text (or the tool's messages).
  std::pair<int, std::string> pack() {
    const auto out = root_ / "out.cpp";
    const auto log = root_ / "log.txt";
    const std::string command = std::string(ORVANE_PACK_TOOL) + " " + dist_.string() + " " + out.string() +
                                " page_files > " + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    // A status without a normal exit becomes -1, so it cannot pass for success.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // After a failure the log is read, because out.cpp may be missing or left over from an earlier
    // call in the same test.
    auto text = read(code == 0 ? out : log);
    return {code, std::string(text.begin(), text.end())};
  }

  test_support::TempDir root_{"orvane-pack-test"};
  fs::path dist_;
};

TEST_F(PackTool, AScriptEditChangesTheHash) {
  auto [code, before] = pack();
  ASSERT_EQ(code, 0) << before;
  const auto script = dist_ / "chunk-t3st00js.js";
  EXPECT_NE(before.find(hash_source(read(script))), std::string::npos);
  // The temporary stream closes at the end of this statement, so the edit is on disk before the
  // tool runs again.
  std::ofstream(script, std::ios::app) << "\n// edited\n";
  auto [code2, after] = pack();
  ASSERT_EQ(code2, 0) << after;
  // The old hash is taken from the untouched fixture, since the copy has already changed.
  EXPECT_EQ(after.find(hash_source(read(ORVANE_FIXTURE_DIST "/chunk-t3st00js.js"))), std::string::npos);
  EXPECT_NE(after.find(hash_source(read(script))), std::string::npos);
}

TEST_F(PackTool, RefusesAnythingButTheSixFiles) {
  fs::remove(dist_ / "logo-t3st0svg.svg");
  auto [five, five_text] = pack();
  EXPECT_NE(five, 0);
  EXPECT_NE(five_text.find("exactly 6 files"), std::string::npos) << five_text;
  EXPECT_NE(five_text.find("tools/build-page"), std::string::npos) << five_text;

  // One file was removed above, so this brings the count back to six. The tool gets past the count
  // and stops at the unknown extension.
  std::ofstream(dist_ / "notes.txt") << "x";
  auto [unknown, unknown_text] = pack();
  EXPECT_NE(unknown, 0);
  EXPECT_NE(unknown_text.find("no content type"), std::string::npos) << unknown_text;

  fs::remove(dist_ / "notes.txt");
  // Again six files, now with two scripts and no unknown extension, so only the rule about scripts
  // can refuse them.
  fs::copy(dist_ / "chunk-t3st00js.js", dist_ / "chunk-second00.js");
  auto [two, two_text] = pack();
  EXPECT_NE(two, 0);
  EXPECT_NE(two_text.find("exactly one script"), std::string::npos) << two_text;

  // With the folder gone altogether, the message must still tell the developer which tool to run.
  fs::remove_all(dist_);
  auto [none, none_text] = pack();
  EXPECT_NE(none, 0);
  EXPECT_NE(none_text.find("run tools/build-page"), std::string::npos) << none_text;
}

TEST(EventNames, LettersDigitsAndFourMarks) {
  // The marks are colon, hyphen, slash and underscore. Letters outside ASCII count as letters, but
  // the text must be valid UTF-8: the byte 0xff never occurs there, so the last name is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"app:shown", true},
      {"stream:phase", true},
      {"client-report-queued", true},
      {"a/b_c", true},
      {"olay:açıldı", true},
      {"update:progress2", true},
      {"", false},
      {"app shown", false},
      {"app.shown", false},
      {"app:shown\n", false},
      {"x\"y", false},
      {std::string("a\xff", 2), false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(shell::gtk::valid_event_name(name), valid) << name;
}

}  // namespace
}  // namespace orvane::page
