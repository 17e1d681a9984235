/*
 * Exercises the identity store on real files: the fixture tests work in a temporary folder and
 * compare file bytes, permission modes and error texts with what the store leaves or returns. The
 * tests ahead of the fixture need no store folder and fix the plain conversions: key to file name,
 * block to PEM text, certificate to id, error to text. The fixture's generator counts its calls,
 * which tells a reused identity from a new one without making real keys; one test runs the default
 * generator instead. The small helpers read and write files without going through the store, so
 * its own readers do not vouch for its writers.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "stream/identity/client_unique_id.h"
#include "stream/identity/identity_store.h"
#include "stream/identity/pem_block.h"
#include "stream/identity/store_entries.h"
#include "test_support/temp_dir.h"

namespace orvane::stream {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// Masks out the file type, so the result compares directly with 0600 or 0700 for files and folders
// alike. A path that cannot be examined records a failure but does not end the test.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777u;
}

// Binary mode keeps CR LF as stored. A file that cannot be opened reads as an empty string, so a
// comparison with real PEM text fails rather than crashes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parent folder must exist, since a failed open is silent here. The temporary stream closes at
// the end of the statement, so the content is in the file before the next line runs.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Takes raw content bytes, not base64: "Man" here appears as TWFu in the text. The header list
// stays empty.
PemBlock block(std::string label, std::string bytes) {
  return PemBlock{std::move(label), {}, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

TEST(SanitizeFileName, KeepsAsciiLettersDigitsHyphenAndFullStopOnly) {
  struct Case {
    std::string key;
    std::string file;
  };
  // Each character outside the kept set becomes one underscore, so "[::1]:47989" gives three for
  // "[::", keeps the 1, and gives two for "]:". The literal with \xFF is split in two because a
  // following b would be read as another hex digit.
  const Case cases[] = {
      {"lease/42:ç", "lease_42__"},  // "ç" is two bytes but one character
      {"", ""},
      {"Host-1.example.COM", "Host-1.example.COM"},
      {"a b\tc", "a_b_c"},
      {"../../etc/passwd", ".._.._etc_passwd"},  // no separator survives
      {"C:\\hosts", "C__hosts"},
      {"日本", "__"},                   // three-byte characters
      {"\xF0\x9F\x8E\xAEpad", "_pad"},  // a four-byte character
      {"a\xFF"
       "b",
       "a_b"},        // a stray byte is one character of its own
      {"\xC3", "_"},  // a sequence cut short
      {"[::1]:47989", "___1__47989"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.key), c.file) << c.key;
}

TEST(SanitizeFileName, HostFilesLieDirectlyInTheHostsFolder) {
  EXPECT_EQ(host_cert_path("/s", "lease/42:ç"), fs::path("/s/hosts/lease_42__.crt"));
  EXPECT_EQ(host_cert_path("/s", ""), fs::path("/s/hosts/.crt"));
  // The slash is replaced before the path is joined, so a key with ".." cannot climb out of the
  // folder.
  EXPECT_EQ(host_cert_path("/s", "../x").parent_path(), fs::path("/s/hosts"));
}

TEST(PemText, CrLfLinesAndBase64CutAt64Characters) {
  struct Case {
    PemBlock block;
    std::string text;
  };
  const std::string a64(64, 'A');
  // 48 bytes make 48 / 3 * 4 = 64 characters, exactly one line with no empty line after it; the
  // 49th byte spills over as AA==. Zero bytes encode to A, which keeps the expected text simple.
  // Headers lose their outer spaces and tabs and are set off from the body by an empty line.
  const Case cases[] = {
      {block("X", ""), "-----BEGIN X-----\r\n-----END X-----\r\n"},
      {block("CERTIFICATE", "Man"), "-----BEGIN CERTIFICATE-----\r\nTWFu\r\n-----END CERTIFICATE-----\r\n"},
      {block("K", "M"), "-----BEGIN K-----\r\nTQ==\r\n-----END K-----\r\n"},
      {block("K", std::string(48, '\0')), "-----BEGIN K-----\r\n" + a64 + "\r\n-----END K-----\r\n"},
      {block("K", std::string(49, '\0')), "-----BEGIN K-----\r\n" + a64 + "\r\nAA==\r\n-----END K-----\r\n"},
      {PemBlock{"P", {"  Proc-Type: 4,ENCRYPTED\t", "DEK-Info: x "}, {'M', 'a', 'n'}},
       "-----BEGIN P-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: x\r\n\r\nTWFu\r\n-----END P-----\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.block.to_pem(), c.text) << c.block.label;
}

TEST(ClientUniqueId, IsTheFnv1a64OfThePemTextInUpperCaseHex) {
  // Computed separately over "-----BEGIN CERTIFICATE-----\r\nTWFu\r\n-----END CERTIFICATE-----\r\n".
  EXPECT_EQ(client_unique_id(block("CERTIFICATE", "Man")), "D2CE8819F105EABA");
  // Content that differs in its last letter must give another id. 64 bits are 16 hex digits, so
  // the length stays fixed only if leading zeros are kept.
  const std::string id = client_unique_id(block("CERTIFICATE", "Mam"));
  EXPECT_EQ(id.size(), 16u);
  EXPECT_NE(id, "D2CE8819F105EABA");
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(IdentityError, TextsAreTheFixedPhraseAndTheCause) {
  // The kind selects the phrase and the detail follows it unchanged. Later tests rely on these
  // same phrases when they compare whole error texts.
  EXPECT_EQ(to_string(IdentityError{IdentityErrorKind::Io, "No such file or directory"}),
            "kimlik dosyası okunamadı/yazılamadı: No such file or directory");
  EXPECT_EQ(to_string(IdentityError{IdentityErrorKind::Corrupt, "/s/client.key: bad"}),
            "kimlik dosyası bozuk: /s/client.key: bad");
  EXPECT_EQ(to_string(IdentityError{IdentityErrorKind::Generate, "rsa"}), "kimlik üretilemedi: rsa");
}

TEST(IdentityStoreDir, IsTheStreamFolderOfTheApplicationData) {
  ScopedEnv data("XDG_DATA_HOME", "/d");
  EXPECT_EQ(identity_store_dir(), fs::path("/d/com.orvane.desktop/stream"));
}

// A store folder in a fresh temporary folder and a generator that counts its calls.
class IdentityStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Neither "data" nor "stream" exists at the start, so the store has to create both; tests that
  // need prior content create the folder first. Initialised from tmp, which must therefore be
  // declared above it.
  fs::path store = tmp / "data" / "stream";
  int generated = 0;
  // Filler bytes rather than a real certificate and key. The sizes still make the base64 wrap: 100
  // bytes give 136 characters on three lines, 70 give 96 on two.
  ClientIdentity made{block("CERTIFICATE", std::string(100, 'c')), block("PRIVATE KEY", std::string(70, 'k'))};
  // Hands out the same pair on each call, so a second generation shows only in the counter, not in
  // the content.
  IdentityGenerator generator = [this]() -> base::Expected<ClientIdentity, std::string> {
    ++generated;
    return made;
  };
};

TEST_F(IdentityStoreTest, AFreshFolderGetsAPrivateKeyAndCertificateThatLaterCallsReuse) {
  ::umask(0);  // nothing may come out wider even when the process allows everything
  auto first = load_or_create_identity(store, generator);
  ASSERT_TRUE(first.has_value()) << to_string(first.error());
  EXPECT_EQ(generated, 1);
  // The missing ancestor has to come out private too, not just the store folder itself.
  EXPECT_EQ(mode_of(tmp / "data"), 0700u);
  EXPECT_EQ(mode_of(store), 0700u);
  EXPECT_EQ(mode_of(store / "client.key"), 0600u);
  EXPECT_EQ(slurp(store / "client.key"), made.private_key.to_pem());
  EXPECT_EQ(slurp(store / "client.crt"), made.certificate.to_pem());

  // A file renamed into place brings its own inode, so an unchanged number shows that the second
  // call left the certificate alone, which equal content could not show.
  struct stat before {};
  ASSERT_EQ(::stat((store / "client.crt").c_str(), &before), 0);
  auto second = load_or_create_identity(store, generator);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(second->certificate, made.certificate);
  EXPECT_EQ(second->private_key, made.private_key);
  struct stat after {};
  ASSERT_EQ(::stat((store / "client.crt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
  ::umask(022);
}

TEST_F(IdentityStoreTest, AWideExistingFolderIsNarrowed) {
  // The chmod after this sets the starting mode exactly, whatever the process umask made of the
  // new folder.
  fs::create_directories(store);
  ::chmod(store.c_str(), 0755);
  ASSERT_TRUE(load_or_create_identity(store, generator).has_value());
  EXPECT_EQ(mode_of(store), 0700u);
}

TEST_F(IdentityStoreTest, AnIncompletePairIsReplacedByANewOne) {
  for (const char* present : {"client.crt", "client.key"}) {
    // Clears the complete pair of the previous round; otherwise the second round would find both
    // files and generate nothing.
    fs::remove_all(store);
    fs::create_directories(store);
    // The lone file is well-formed PEM, so it is replaced because its partner is missing and not
    // because it is damaged.
    put(store / present, block("OLD", "old").to_pem());
    auto identity = load_or_create_identity(store, generator);
    ASSERT_TRUE(identity.has_value()) << present;
    EXPECT_EQ(slurp(store / "client.crt"), made.certificate.to_pem()) << present;
    EXPECT_EQ(slurp(store / "client.key"), made.private_key.to_pem()) << present;
  }
  // One generation for each of the two rounds.
  EXPECT_EQ(generated, 2);
}

TEST_F(IdentityStoreTest, AFolderInPlaceOfAFileCountsAsMissing) {
  // The key is present and readable, so only the folder in the certificate's place makes the pair
  // count as incomplete and starts the generator.
  fs::create_directories(store / "client.crt");
  put(store / "client.key", block("PRIVATE KEY", "k").to_pem());
  auto identity = load_or_create_identity(store, generator);
  ASSERT_FALSE(identity.has_value());  // the new certificate cannot replace a folder
  EXPECT_EQ(identity.error().kind, IdentityErrorKind::Io);
  EXPECT_EQ(generated, 1);
}

TEST_F(IdentityStoreTest, ADamagedFileIsReportedAndLeftAlone) {
  fs::create_directories(store);
  put(store / "client.crt", made.certificate.to_pem());
  // Both files exist, so this is a damaged pair and not an incomplete one: it must give an error,
  // where a missing half would lead to a new identity.
  put(store / "client.key", "not a pem block\n");
  auto identity = load_or_create_identity(store, generator);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().kind, IdentityErrorKind::Corrupt);
  // The error names the damaged file. Only the part up to the reason is compared, which leaves the
  // reader's wording free to change.
  const std::string prefix = "kimlik dosyası bozuk: " + (store / "client.key").string() + ": ";
  const std::string text = to_string(identity.error());
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_GT(text.size(), prefix.size());  // the reader's reason follows
  EXPECT_EQ(slurp(store / "client.key"), "not a pem block\n");
  EXPECT_EQ(generated, 0);
}

TEST_F(IdentityStoreTest, AGeneratorFailureWritesNothing) {
  IdentityGenerator failing = []() -> base::Expected<ClientIdentity, std::string> {
    return base::unexpected(std::string("rsa keygen failed"));
  };
  auto identity = load_or_create_identity(store, failing);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(to_string(identity.error()), "kimlik üretilemedi: rsa keygen failed");
  // Neither half may appear, since a lone file would be taken for an incomplete pair on the next
  // call.
  EXPECT_FALSE(fs::exists(store / "client.key"));
  EXPECT_FALSE(fs::exists(store / "client.crt"));
}

TEST_F(IdentityStoreTest, AStoreThatCannotBeCreatedFailsWithTheIoText) {
  fs::create_directories(tmp / "data");
  // A regular file occupies the store's own path, so the folder step fails with the system's text
  // for ENOTDIR.
  put(tmp / "data" / "stream", "a file where the folder belongs");
  auto identity = load_or_create_identity(store, generator);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(to_string(identity.error()), "kimlik dosyası okunamadı/yazılamadı: Not a directory");
}

TEST_F(IdentityStoreTest, FilesLeftHalfWrittenByAnInterruptedWriteAreRemoved) {
  fs::create_directories(store);
  // Both leftovers end in six letters and digits after the last dot, while "keep" has four. The
  // cleanup must match that shape and not just the ".client.crt." prefix.
  put(store / ".client.key.Ab12Cd", "-----BEGIN PRIV");
  put(store / ".client.crt.x9Y8z7", "");
  put(store / ".client.crt.keep", "not one of ours");
  ASSERT_TRUE(load_or_create_identity(store, generator).has_value());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".client.crt.keep", "client.crt", "client.key"}));
}

TEST_F(IdentityStoreTest, TheRealGeneratorMakesACertificateAndPkcs8KeyThatReadBack) {
  // Without a generator argument the store uses its default one, so this test makes a real key.
  auto identity = load_or_create_identity(store);
  ASSERT_TRUE(identity.has_value()) << to_string(identity.error());
  EXPECT_EQ(identity->certificate.label, "CERTIFICATE");
  EXPECT_EQ(identity->private_key.label, "PRIVATE KEY");
  for (const char* name : {"client.crt", "client.key"}) {
    const std::string text = slurp(store / name);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(text.ends_with("\r\n")) << name;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // getline drops the LF and leaves the CR at the end of each line.
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_TRUE(all[i].ends_with('\r')) << name << " line " << i;
      // Skips the BEGIN line, the END line and the last body line, which may be short. With five
      // lines, only indexes 1 and 2 must be full.
      if (i > 0 && i + 2 < all.size()) {
        EXPECT_EQ(all[i].size(), 65u) << name << " line " << i;  // 64 characters and the CR
      }
    }
  }
  auto again = load_or_create_identity(store);
  ASSERT_TRUE(again.has_value());
  // Equal ids mean that the second call read the stored certificate back instead of making
  // another.
  EXPECT_EQ(client_unique_id(again->certificate), client_unique_id(identity->certificate));
}

TEST_F(IdentityStoreTest, NothingIsPinnedBeforeAnyPairing) {
  auto pinned = load_host_certificate(store, "10.0.0.5");
  // Two layers: the outer value says that the lookup worked, the inner one whether a pin exists. A
  // store folder that does not exist yet is no error.
  ASSERT_TRUE(pinned.has_value());
  EXPECT_FALSE(pinned->has_value());
}

TEST_F(IdentityStoreTest, APinnedCertificateReadsBackUntilForgotten) {
  const auto first = block("CERTIFICATE", "host one");
  const auto second = block("CERTIFICATE", "host two");
  ASSERT_TRUE(remember_host_certificate(store, "lease/42:ç", first).has_value());
  const auto path = store / "hosts" / "lease_42__.crt";
  EXPECT_EQ(slurp(path), first.to_pem());
  EXPECT_EQ(mode_of(store / "hosts"), 0700u);

  // Pinning the same key again replaces the earlier certificate without complaint.
  ASSERT_TRUE(remember_host_certificate(store, "lease/42:ç", second).has_value());
  auto pinned = load_host_certificate(store, "lease/42:ç");
  ASSERT_TRUE(pinned.has_value() && pinned->has_value());
  EXPECT_EQ(**pinned, second);
  // Another key that sanitizes to another name is another host.
  auto other = load_host_certificate(store, "lease/42:c");
  // This key becomes lease_42_c, because a plain c is kept where ç turned into an underscore.
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(forget_host_certificate(store, "lease/42:ç").has_value());
  EXPECT_FALSE(fs::exists(path));
  // Forgetting deletes the one file and leaves the folder for other hosts.
  EXPECT_TRUE(fs::is_directory(store / "hosts"));
  auto after = load_host_certificate(store, "lease/42:ç");
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST_F(IdentityStoreTest, ForgettingAHostNeverPinnedSucceeds) {
  EXPECT_TRUE(forget_host_certificate(store, "never").has_value());
  // A folder stands where the pin file would be. Nothing to delete counts as success, but
  // something that is not a file must be refused with an error.
  fs::create_directories(store / "hosts" / "dir.crt");
  auto refused = forget_host_certificate(store, "dir");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IdentityErrorKind::Io);
}

TEST_F(IdentityStoreTest, ADamagedPinIsReportedAndAFolderIsNoPin) {
  // Loading treats a folder as no pin, although forgetting the same kind of entry fails.
  fs::create_directories(store / "hosts" / "folder.crt");
  auto folder = load_host_certificate(store, "folder");
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->has_value());

  // The frame lines are valid and only the body is not base64, so the error must come from
  // decoding.
  put(store / "hosts" / "h.crt", "-----BEGIN CERTIFICATE-----\r\n!!!!\r\n-----END CERTIFICATE-----\r\n");
  auto damaged = load_host_certificate(store, "h");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind, IdentityErrorKind::Corrupt);
}

TEST_F(IdentityStoreTest, ReadingAFileFailsWithIoOrCorrupt) {
  fs::create_directories(store);
  // A lone 0xE7 byte is not valid UTF-8. The file opens, yet the failure counts as Io and not as
  // Corrupt.
  put(store / "latin1.crt", "-----BEGIN X-----\r\n\xE7\r\n-----END X-----\r\n");
  put(store / "good.crt", block("X", "abc").to_pem());
  struct Case {
    std::string name;
    IdentityErrorKind kind;
  };
  const Case failing[] = {{"missing.crt", IdentityErrorKind::Io}, {"latin1.crt", IdentityErrorKind::Io}};
  for (const auto& c : failing) {
    auto read = read_pem_file(store / c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
  }
  EXPECT_EQ(to_string(read_pem_file(store / "missing.crt").error()),
            "kimlik dosyası okunamadı/yazılamadı: No such file or directory");
  auto good = read_pem_file(store / "good.crt");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, block("X", "abc"));
}

}  // namespace
}  // namespace orvane::stream
