/*
 * Follows the choice of a browser in stages: reading handler lists and Exec lines from text,
 * ordering the mimeapps.list files, picking the first candidate, and building its arguments. The
 * parsing and argument tests work on literals, while the ordering and candidate tests build a
 * FakeDesktop and pass its env(). No browser is launched here; the fake programs only need to be
 * found.
 */
#include "auth/default_browser.h"

#include <gtest/gtest.h>

#include "auth/browser_candidates.h"
#include "auth/browser_opener.h"
#include "auth/default_browser_lookup.h"
#include "auth/tests/browser_fixture.h"

namespace orvane::auth {
namespace {

using testing::FakeDesktop;

TEST(DesktopFiles, HandlersExecLinesAndProgramWords) {
  // The semicolon at the end of the list closes the last id and must not add an empty third one.
  EXPECT_EQ(default_handlers("[Default Applications]\nx-scheme-handler/https=a.desktop;b.desktop;\n",
                             "x-scheme-handler/https"),
            (std::vector<std::string>{"a.desktop", "b.desktop"}));
  // An added association says that a program can open the type, not that it is the default, so it
  // yields no handler.
  EXPECT_TRUE(
      default_handlers("[Added Associations]\nx-scheme-handler/https=a.desktop\n", "x-scheme-handler/https").empty());
  // The Exec of a later group must not replace the one of the main group.
  EXPECT_EQ(desktop_entry_exec("[Desktop Entry]\nExec=chromium %U\n[Desktop Action x]\nExec=other\n"), "chromium %U");
  // Hidden=true withdraws the entry even though it comes after a usable Exec line.
  EXPECT_EQ(desktop_entry_exec("[Desktop Entry]\nExec=chromium %U\nHidden=true\n"), std::nullopt);

  // The program is the first word of the line. Quotes are removed and keep the spaces inside them,
  // so "/opt/my browser/chrome" stays one path, and flags and field codes such as %U are left out.
  const struct {
    const char* line;
    std::optional<std::string> program;
  } words[] = {
      {"chromium %U", "chromium"},
      {"  /opt/b/chrome --flag %U  ", "/opt/b/chrome"},
      {"\"/opt/my browser/chrome\" --flag %U", "/opt/my browser/chrome"},
      {"\"/opt/my browser/chrome --flag", std::nullopt},  // no closing quote
      {"\"\" --flag", std::nullopt},                      // empty path
      {"   ", std::nullopt},
  };
  for (const auto& w : words) EXPECT_EQ(exec_program(w.line), w.program) << w.line;
}

TEST(DesktopFiles, MimeappsListsInTheirOrder) {
  FakeDesktop desk;
  // Two desktop names and the plain file give three names in each of four folders, so twelve
  // paths. The names are lower-cased and keep their order, with GNOME before Unity.
  desk.set("XDG_CURRENT_DESKTOP", "GNOME:Unity");
  const auto r = desk.root();
  // The folder decides first and the desktop name second: a plain list in the user's config folder
  // still comes before a desktop-specific one in the system's. None of these files exists here, so
  // the result holds the places to look, not the files found.
  const std::vector<std::filesystem::path> want = {
      r / "config/gnome-mimeapps.list",
      r / "config/unity-mimeapps.list",
      r / "config/mimeapps.list",
      r / "etc/gnome-mimeapps.list",
      r / "etc/unity-mimeapps.list",
      r / "etc/mimeapps.list",
      r / "data/applications/gnome-mimeapps.list",
      r / "data/applications/unity-mimeapps.list",
      r / "data/applications/mimeapps.list",
      r / "share/applications/gnome-mimeapps.list",
      r / "share/applications/unity-mimeapps.list",
      r / "share/applications/mimeapps.list",
  };
  EXPECT_EQ(mimeapps_lists(desk.env()), want);
}

// Which browser comes first, for desktops set up in different ways.
TEST(BrowserCandidates, FirstCandidateForEachDesktop) {
  // `arrange` sets up a new desktop, and the other two fields describe only the front of the
  // candidate list; later candidates are not checked.
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&)> arrange;
    std::string first_program;  // relative to the fake root; empty: no candidate at all
    bool app_window;
  };
  const Case cases[] = {
      {"chromium default on PATH",
       [](FakeDesktop& d) {
         // xdg-open is installed as well, so this row shows that a chromium default is put ahead
         // of it.
         d.default_handler("config", "chromium.desktop");
         d.desktop_entry("chromium.desktop", "chromium %U");
         d.browser("chromium", "exit 0");
         d.browser("xdg-open", "exit 0");
       },
       "bin/chromium", true},
      {"quoted absolute path of a chrome entry in a data dir",
       [](FakeDesktop& d) {
         // The program lies outside PATH and its folder has a space, so it can be found only
         // through the quoted path in the entry.
         d.default_handler("share/applications", "google-chrome.desktop");
         d.browser("chrome", "exit 0", d.root() / "opt/my browser");
         d.desktop_entry("google-chrome.desktop", "\"" + (d.root() / "opt/my browser/chrome").string() + "\" %U",
                         "share/applications");
       },
       "opt/my browser/chrome", true},
      {"firefox default: the URL handler first",
       [](FakeDesktop& d) {
         // Firefox is on PATH too, yet the default is reached through xdg-open and gets no app
         // window.
         d.default_handler("config", "firefox.desktop");
         d.desktop_entry("firefox.desktop", "firefox %u");
         d.browser("firefox", "exit 0");
         d.browser("xdg-open", "exit 0");
       },
       "bin/xdg-open", false},
      {"chromium entry whose program is missing",
       [](FakeDesktop& d) {
         // The entry is readable but no chromium script exists, so the default is dropped.
         d.default_handler("config", "chromium.desktop");
         d.desktop_entry("chromium.desktop", "chromium %U");
         d.browser("xdg-open", "exit 0");
       },
       "bin/xdg-open", false},
      {"quote without its end",
       [](FakeDesktop& d) {
         d.default_handler("config", "chromium.desktop");
         // The program is the same as in the first row, but the unreadable entry no longer makes
         // it the default, and so the app window is lost.
         d.desktop_entry("chromium.desktop", "\"" + (d.root() / "bin/chromium").string() + " %U");
         d.browser("chromium", "exit 0");
       },
       "bin/chromium", false},  // only as an installed browser on PATH
      {"the user's list wins over the system's",
       [](FakeDesktop& d) {
         d.default_handler("share/applications", "firefox.desktop");
         // The config folder is read before share/applications, so its brave-browser handler
         // decides. The Exec line has no field code, which is not needed to find the program.
         d.default_handler("config", "brave-browser.desktop");
         d.desktop_entry("brave-browser.desktop", "brave-browser");
         d.browser("brave-browser", "exit 0");
         d.browser("xdg-open", "exit 0");
       },
       "bin/brave-browser", true},
      {"a handler that is not installed gives way to the next",
       [](FakeDesktop& d) {
         // Only the second id has a desktop entry. The search goes on within the same list, and
         // chromium still counts as the default with an app window.
         d.default_handler("config", "microsoft-edge.desktop;chromium.desktop");
         d.desktop_entry("chromium.desktop", "chromium");
         d.browser("chromium", "exit 0");
       },
       "bin/chromium", true},
      {"desktop-specific list before the plain one",
       [](FakeDesktop& d) {
         d.set("XDG_CURRENT_DESKTOP", "XFCE");
         d.default_handler("config", "firefox.desktop");
         // Both lists lie in the same folder, so only the desktop name puts this one first.
         d.default_handler("config", "chromium.desktop", "xfce-mimeapps.list");
         d.desktop_entry("chromium.desktop", "chromium");
         d.desktop_entry("firefox.desktop", "firefox");
         d.browser("chromium", "exit 0");
       },
       "bin/chromium", true},
      {"a hidden entry is not a browser",
       [](FakeDesktop& d) {
         d.default_handler("config", "chromium.desktop");
         // The hidden chromium entry is skipped, which leaves the firefox found on PATH as an
         // ordinary browser.
         d.desktop_entry("chromium.desktop", "chromium", "data/applications", "Hidden=true\n");
         d.browser("firefox", "exit 0");
       },
       "bin/firefox", false},
      {"nothing installed", [](FakeDesktop&) {}, "", false},
  };
  for (const auto& c : cases) {
    // Each case gets its own desktop, so files and variables of one row cannot affect the next.
    FakeDesktop desk;
    c.arrange(desk);
    const auto got = browser_candidates(desk.env());
    // This case has to leave the loop before front() is called, which is undefined on an empty
    // vector.
    if (c.first_program.empty()) {
      EXPECT_TRUE(got.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(got.front().program, desk.root() / c.first_program) << c.what;
    // The presence of an address prefix is what marks a launch as an app window.
    EXPECT_EQ(got.front().address_prefix.has_value(), c.app_window) << c.what;
  }
}

TEST(BrowserCandidates, ArgumentVectors) {
  // The prefix and the address are joined into one argument, placed after the options. Without a
  // prefix the address stands alone, and in both forms the "&" is passed on unescaped.
  const BrowserLaunch app{"/b/chromium", {"--window-size=520,700"}, "--app="};
  const BrowserLaunch page{"/b/xdg-open", {}, {}};
  const std::string address = "https://accounts.google.com/o?a=1&b=2";
  EXPECT_EQ(launch_arguments(app, address),
            (std::vector<std::string>{"--window-size=520,700", "--app=https://accounts.google.com/o?a=1&b=2"}));
  EXPECT_EQ(launch_arguments(page, address), (std::vector<std::string>{address}));
}

}  // namespace
}  // namespace orvane::auth
