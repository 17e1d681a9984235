/*
 * Checks the menu builder as a pure function: leases, labels and a badge go in, and the resulting
 * entries are flattened to short strings so that order, ids, texts and the enabled flag are
 * compared at once.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "tray/menu_building.h"

namespace {

using namespace orvane::tray;

// "id=text" for an entry, "(id=text)" when disabled, "--" for a separator.
std::vector<std::string> shown(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    // A separator's id and text are left out of the comparison.
    if (e.separator) {
      out.push_back("--");
    } else {
      const std::string s = e.id + "=" + e.text;
      out.push_back(e.enabled ? s : "(" + s + ")");
    }
  }
  return out;
}

// Both optional texts default to absent, which leaves their entries out of the menu; the three
// fixed texts are the same in every case.
Labels labels(std::optional<std::string> empty = std::nullopt, std::optional<std::string> send_logs = std::nullopt) {
  return Labels{"Show", "Quit", "Tip", std::move(empty), std::move(send_logs)};
}

// The table covers each optional part alone and together. A separator follows the badge and the
// machine block, never the last entry, and the empty text counts only when there are no leases.
// The id "a:b" shows that a colon inside a machine id is kept as it is.
TEST(TrayMenu, EntriesAndSeparatorsInTheirPlaces) {
  struct Case {
    const char* name;
    std::vector<Lease> leases;
    Labels labels;
    std::optional<std::string> badge;
    std::vector<std::string> menu;
  };
  const Case cases[] = {
      {"nothing but the fixed entries", {}, labels(), std::nullopt, {"show=Show", "quit=Quit"}},
      {"send logs between show and quit",
       {},
       labels(std::nullopt, "Logs"),
       std::nullopt,
       {"show=Show", "send-logs=Logs", "quit=Quit"}},
      {"the empty entry when no lease",
       {},
       labels("None"),
       std::nullopt,
       {"(empty=None)", "--", "show=Show", "quit=Quit"}},
      {"leases in order; empty ignored",
       {{"m1", "Makine 1"}, {"a:b", "İkinci"}},
       labels("None", "Logs"),
       std::nullopt,
       {"lease:m1=Makine 1", "lease:a:b=İkinci", "--", "show=Show", "send-logs=Logs", "quit=Quit"}},
      {"the badge first",
       {{"m1", "M"}},
       labels(),
       "Orvane v0.1.84-dev.1",
       {"(badge=Orvane v0.1.84-dev.1)", "--", "lease:m1=M", "--", "show=Show", "quit=Quit"}},
      {"badge without leases", {}, labels(), "B", {"(badge=B)", "--", "show=Show", "quit=Quit"}},
      {"an empty machine id", {{"", "Boş"}}, labels(), std::nullopt, {"lease:=Boş", "--", "show=Show", "quit=Quit"}},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, since all cases share this line.
    EXPECT_EQ(shown(build_tray_menu(c.leases, c.labels, c.badge)), c.menu) << c.name;
  }
}

// The default labels set neither optional text, so just two entries remain.
TEST(TrayMenu, TheFirstMenuIsTurkish) {
  EXPECT_EQ(shown(build_tray_menu({}, default_labels(), std::nullopt)),
            (std::vector<std::string>{"show=Uygulamayı aç", "quit=Çıkış"}));
}

}  // namespace
