/*
 * Drives the install step end to end: a signed shell script goes through the installer writer into
 * a temporary updates folder, may be altered there, and is then handed to install_update. The
 * tests look at the result, at the started flag and at what is left on the disk. One key pair
 * serves the suite, while each test has its own temporary folder. The order is path, create,
 * append, finish, change, install, because install_update takes what finish() gave back.
 */
#include "update/install_step.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "signing_fixture.h"
#include "test_support/temp_dir.h"

namespace {

using namespace orvane::update;
using orvane::update::testing::await_line_file;
using orvane::update::testing::mode_of;
using orvane::update::testing::read_text;
using orvane::update::testing::SigningKey;
namespace fs = std::filesystem;

class InstallStep : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the keys are made a single
  // time.
  static void SetUpTestSuite() { key_ = new SigningKey("release"); }
  static void TearDownTestSuite() { delete key_; }

  // A fake installer: records its arguments, one line, in args.txt beside the test's data folder.
  std::vector<std::uint8_t> fake_installer() const {
    // The path stands in single quotes for the shell, so the temporary folder's name must not hold
    // one. echo ends the line with a line break, which is what await_line_file waits for.
    const std::string script = "#!/bin/sh\necho \"$@\" > '" + (dir_ / "args.txt").string() + "'\n";
    return {script.begin(), script.end()};
  }
  UpdateRecord record_for(const std::vector<std::uint8_t>& bytes, const std::string& version = "0.2.0") const {
    UpdateRecord r;
    r.version = version;
    // The signature covers exactly these bytes. A case that passes other bytes to install()
    // therefore gets a mismatch.
    r.signature = key_->sign(bytes);
    return r;
  }
  InstallSettings settings() {
    InstallSettings s;
    s.data_folder = dir_ / "Orvane";
    s.public_key = key_->public_key_base64();
    // The callback holds a pointer to the fixture, so the settings must not be used after the test
    // has ended.
    s.on_started = [this] { started_ = true; };
    return s;
  }
  fs::path updates() const { return dir_ / "Orvane" / "updates"; }
  // The step after a download: the installer written where the download writes it, then `change`
  // (a file altered on the disk before it is read back).
  base::Expected<void, UpdateFailure> install(const UpdateRecord& record, const std::vector<std::uint8_t>& bytes,
                                              const InstallSettings& s,
                                              const std::function<void(const fs::path&)>& change = {}) {
    const fs::path path = ORVANE_TRY(prepare_installer_path(record, s));
    auto writer = InstallerWriter::create(path);
    // No test here expects InstallerNotWritten, so a failed write shows up as a wrong result and
    // cannot pass for the refusal a case is after.
    if (!writer || !writer->append(bytes)) return base::unexpected(failure(UpdateError::InstallerNotWritten));
    auto downloaded = writer->finish();
    if (!downloaded) return base::unexpected(failure(UpdateError::InstallerNotWritten));
    // Comes after finish() and before install_update, so the file on the disk no longer matches
    // what the writer took in.
    if (change) change(path);
    return install_update(record, *downloaded, s);
  }

  static SigningKey* key_;
  test_support::TempDir dir_{"orvane-install"};
  bool started_ = false;
};
SigningKey* InstallStep::key_ = nullptr;

TEST_F(InstallStep, StartsTheVerifiedInstallerDetachedWithTheUpdateArguments) {
  // The folder starts with an old installer, which has to go, a subfolder, which has to stay, and
  // mode 0755, which has to become 0700.
  fs::create_directories(updates() / "kept-folder");
  std::ofstream(updates() / "Orvane-0.1.99-installer.run") << "old";
  chmod(updates().c_str(), 0755);

  const auto bytes = fake_installer();
  auto done = install(record_for(bytes), bytes, settings());
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_TRUE(started_);
  // The flag tells only that the start was reported; the recorded line proves that the script ran
  // and which arguments it got.
  EXPECT_EQ(await_line_file(dir_ / "args.txt"), "/S /UPDATE /R\n");

  EXPECT_EQ(mode_of(updates()), 0700u);
  EXPECT_EQ(mode_of(updates() / "Orvane-0.2.0-installer.run"), 0700u);
  EXPECT_FALSE(fs::exists(updates() / "Orvane-0.1.99-installer.run"));
  EXPECT_TRUE(fs::is_directory(updates() / "kept-folder"));
}

TEST_F(InstallStep, ALinkInPlaceOfTheInstallerIsNotFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "untouched";
  fs::create_directories(updates());
  // Writing through this name would follow the link and overwrite victim.txt. The checks below
  // want the victim's text unchanged and the link gone.
  fs::create_symlink(victim, updates() / "Orvane-0.2.0-installer.run");

  const auto bytes = fake_installer();
  auto done = install(record_for(bytes), bytes, settings());
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(updates() / "Orvane-0.2.0-installer.run"));
}

TEST_F(InstallStep, AnInstallerThatFailsACheckIsRefusedAndDeleted) {
  const auto bytes = fake_installer();
  auto flipped = bytes;
  // Index 5 is the "n" of "#!/bin/sh": 0x6E becomes 0x6F, an "o". The length stays the same, so
  // only the content differs from what was signed.
  flipped[5] ^= 0x01;
  // Its record is signed for these very bytes, so the signature check passes and the failure comes
  // when the system is asked to run them.
  const std::vector<std::uint8_t> not_a_program = {'M', 'Z', 0, 1, 2, 3};
  struct Case {
    const char* name;
    UpdateRecord record;
    std::vector<std::uint8_t> bytes;
    std::function<void(InstallSettings&)> change;
    UpdateError kind;
    std::function<void(const fs::path&)> on_disk = {};
  };
  const Case cases[] = {
      {"a flipped byte", record_for(bytes), flipped, [](InstallSettings&) {}, UpdateError::SignatureInvalid},
      {"changed on the disk", record_for(bytes), bytes, [](InstallSettings&) {}, UpdateError::InstallerChangedOnDisk,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; }},
      {"cannot be executed", record_for(not_a_program), not_a_program, [](InstallSettings&) {},
       UpdateError::InstallerNotStarted},
      {"no key", record_for(bytes), bytes, [](InstallSettings& s) { s.public_key.reset(); }, UpdateError::NoPublicKey},
      {"no data folder", record_for(bytes), bytes, [](InstallSettings& s) { s.data_folder.reset(); },
       UpdateError::NoDataFolder},
      {"a version that is no plain version", record_for(bytes, "1.0/../../evil"), bytes, [](InstallSettings&) {},
       UpdateError::VersionNotPlain},
  };
  for (const auto& c : cases) {
    auto s = settings();
    c.change(s);
    // One fixture lives through all the cases, so the flag is cleared before each.
    started_ = false;
    auto done = install(c.record, c.bytes, s, c.on_disk);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error().kind, c.kind) << c.name << ": " << done.error().text();
    EXPECT_FALSE(started_) << c.name;
    // A refusal can come before the folder is made, so its absence is fine. The cases share the
    // folder, so a file left by one would also fail those after it.
    if (fs::exists(updates())) {
      EXPECT_TRUE(fs::is_empty(updates())) << c.name;
    }
  }
  // Nothing in the loop removes args.txt, so one look at the end covers all the cases.
  EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(InstallStep, AnUpdatesFolderThatIsALinkIsRefused) {
  fs::create_directories(dir_ / "Orvane");
  fs::create_directories(dir_ / "elsewhere");
  // The target exists and could be written to if the link were followed, so an empty "elsewhere"
  // shows that nothing went through it.
  fs::create_directory_symlink(dir_ / "elsewhere", updates());
  const auto bytes = fake_installer();
  auto done = install(record_for(bytes), bytes, settings());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, UpdateError::FolderNotOpened);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

}  // namespace
