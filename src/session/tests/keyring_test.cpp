// The session store against a real gnome-keyring on a private D-Bus session, and without any store.
// Each case starts its own bus (dbus-run-session), which ends with the case.
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "test_support/command_output.h"

#include "platform/private_files.h"
#include "platform/tests/file_mode.h"
#include "test_support/temp_dir.h"

namespace orvane::session {
namespace {

class Keyring : public ::testing::Test {
 protected:
  // The environment of every command: a private home, data folder, no inherited bus and no display,
  // so that a keyring that asks to be unlocked fails at once instead of opening its prompt on the
  // display the window tests share.
  std::string env() const {
    return "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
           (home / "data").string() + "' ASAN_OPTIONS=detect_leaks=0 ";
  }
  std::string probe(const std::string& args) const { return std::string(SESSION_PROBE) + " " + args; }
  std::string lookup() const {
    return "{ secret-tool lookup service com.orvane.desktop username renter-session || printf 'absent'; }; echo";
  }
  // Runs the lines in a shell on a new bus with a keyring daemon started by `daemon`, and gives what
  // they print. The daemon takes its bus name a while after it has started; a call before then would
  // have the bus start a second daemon, whose keyring is locked, so the lines wait for the name first.
  // The daemon is the shell's child and is stopped with the lines, so it does not outlive the case.
  // Only the shell prints to the answer (descriptor 3): what the bus starts prints to nothing.
  std::string on_bus(const std::string& daemon, const std::string& lines, const std::string& wrapper = "") const {
    const std::string script =
        "exec >&3\n" + daemon + " --foreground --components=secrets >/dev/null 2>&1 & keyring=$!\n" +
        "gdbus wait --session --timeout 60 org.freedesktop.secrets || { echo no keyring; kill $keyring; exit; }\n" +
        lines + "\nkill $keyring\n";
    return test_support::command_output(env() + wrapper + "dbus-run-session -- sh -c '" + script +
                                        "' 3>&1 >/dev/null 2>/dev/null");
  }
  // The same with the keyring unlocked.
  std::string on_keyring(const std::string& lines) const {
    return on_bus("printf pw | gnome-keyring-daemon --unlock", lines);
  }
  std::filesystem::path file() const { return home / "data/com.orvane.desktop/session.json"; }
  test_support::TempDir home{"orvane-keyring"};
};

TEST_F(Keyring, SetGetClearRoundTripThroughTheSecretService) {
  const std::string out =
      on_keyring(probe("set v1") + "\n" + lookup() + "\n" + probe("get") + "\n" +
                 "printf v2 | secret-tool store --label=x service com.orvane.desktop username "
                 "renter-session\n" +
                 probe("get") + "\n" + probe("clear") + "\n" + lookup() + "\n" + probe("get") + "\n");
  EXPECT_EQ(out, "ok\nv1\nvalue:v1\nvalue:v2\ncleared\nabsent\nnone\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A value holding a NUL character ("x\u0000yz" from the page) comes back whole from the Secret
// Service, as it does from the file.
TEST_F(Keyring, AValueWithANulCharacterIsKeptWhole) {
  EXPECT_EQ(on_keyring(probe("set-hex 7800797a") + "\n" + probe("get-hex") + "\n"), "ok\nvalue:7800797a\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
  const std::string no_bus = env() + "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string() + " ";
  test_support::command_output(no_bus + probe("set-hex 7800797a"));
  EXPECT_EQ(platform::read_file(file()), std::string("x\0yz", 4));
  EXPECT_EQ(test_support::command_output(no_bus + probe("get-hex")).rfind("value:7800797a\n", 0), 0u);
}

TEST_F(Keyring, WithoutAUsableStoreTheFileIsUsedAndWarnedAbout) {
  const std::string no_bus = env() + "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string() + " ";
  const std::string set = test_support::command_output(no_bus + probe("set v9"));
  EXPECT_EQ(set.rfind("ok\nwarn:oturum sır deposuna yazılamadı; dosyaya düşülüyor\n", 0), 0u) << set;
  EXPECT_EQ(platform::read_file(file()), "v9");
  EXPECT_EQ(orvane::testing::file_mode(file()), 0600);
  EXPECT_EQ(orvane::testing::file_mode(file().parent_path()), 0700);
  EXPECT_EQ(test_support::command_output(no_bus + probe("get")).rfind("value:v9\n", 0), 0u);
  test_support::command_output(no_bus + probe("clear"));
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Once the store works again, a write there removes the fallback file.
  test_support::command_output(no_bus + probe("set v10"));
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(on_keyring(probe("set v11") + "\n" + lookup()), "ok\nv11\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A locked keyring asks for its password through a prompt on the display. With no one there to answer
// it, each call ends at its time limit, and the session goes to the file as when there is no store.
TEST_F(Keyring, AnUnansweredUnlockPromptEndsEachCallAtItsLimit) {
  ASSERT_EQ(on_keyring(probe("set v1")), "ok\n");
  // Not given the password, the daemon keeps the keyring locked. The prompt opens on a display of the
  // case's own, so it takes no input from the window tests; `timeout` turns a call that never ends
  // into missing output rather than a hung case.
  const std::string out = on_bus(
      "gnome-keyring-daemon",
      "timeout 30 " + probe("--limit-ms 2000 get") + "\ntimeout 30 " + probe("--limit-ms 2000 set v2"), "xvfb-run -a ");
  EXPECT_EQ(out,
            "none\nwarn:oturum sır deposundan okunamadı\nok\nwarn:oturum sır deposuna yazılamadı; dosyaya düşülüyor\n");
  EXPECT_EQ(platform::read_file(file()), "v2");
}

}  // namespace
}  // namespace orvane::session
