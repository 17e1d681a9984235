/*
 * Drives the tray logic without a desktop: a fake factory hands out icons that write to a shared
 * record, and the actions count calls or store the grace-period checks. A test sets up the tray,
 * then syncs it or calls the recorded handlers as the icon would, and reads the outcome from the
 * record, the counters and the fake application's events. No real time passes, because the stored
 * checks run only when a test asks.
 */
#include "tray/tray_state.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace {

using namespace orvane::tray;
using nlohmann::json;
using orvane::tray::testing::FakeApp;

// Shared by the test and the icon: the tray owns the icon, so the test sees what was set, and
// steers failures, through this record.
struct IconRecord {
  std::vector<std::vector<MenuEntry>> menus;
  std::vector<std::string> tooltips;
  IconHandlers handlers;
  bool fail_menu = false;
};

class FakeIcon : public TrayIcon {
 public:
  explicit FakeIcon(std::shared_ptr<IconRecord> record) : record_(std::move(record)) {}
  base::Expected<void, std::string> set_menu(std::vector<MenuEntry> menu) override {
    // Returns before recording, so a refused menu leaves the count of menus unchanged.
    if (record_->fail_menu) return base::unexpected(std::string("menü reddedildi"));
    record_->menus.push_back(std::move(menu));
    return {};
  }
  base::Expected<void, std::string> set_tooltip(const std::string& text) override {
    record_->tooltips.push_back(text);
    return {};
  }
  bool shown() const override { return true; }

 private:
  std::shared_ptr<IconRecord> record_;
};

// Members are public because the step lambdas in the quit test reach them through a plain Tray
// reference.
class Tray : public ::testing::Test {
 public:
  IconFactory factory(bool works = true) {
    // The record is looked up when the factory is called, not when it is made, so a test may
    // replace icon_ between setups as long as it does so before the next one.
    return [this, works](std::vector<MenuEntry> menu,
                         IconHandlers handlers) -> base::Expected<std::unique_ptr<TrayIcon>, IconFailure> {
      if (!works) return base::unexpected(IconFailure{true, "izleyici yok"});
      // The first menu comes with the creation rather than through set_menu, so menus[0] is the
      // one from setup and later syncs follow it.
      icon_->menus.push_back(std::move(menu));
      icon_->handlers = std::move(handlers);
      return std::unique_ptr<TrayIcon>(std::make_unique<FakeIcon>(icon_));
    };
  }
  TrayActions actions() {
    TrayActions a;
    a.show_main_window = [this](orvane::shell::AppHandle&) { ++shown_; };
    a.shutdown = [this](std::shared_ptr<orvane::shell::AppHandle>) { ++shutdowns_; };
    // Holds the check instead of starting a timer; run_pending_checks stands for the end of the
    // grace period.
    a.after_quit_grace = [this](std::function<void()> check) { pending_checks_.push_back(std::move(check)); };
    return a;
  }
  void run_pending_checks() {
    // The list is emptied before the checks run, so one that schedules another adds it to the next
    // round and does not disturb this loop.
    auto checks = std::move(pending_checks_);
    pending_checks_.clear();
    for (auto& c : checks) c();
  }
  std::vector<std::string> ids(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.separator ? "--" : e.id);
    return out;
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<IconRecord> icon_ = std::make_shared<IconRecord>();
  std::shared_ptr<TrayState> tray_ = std::make_shared<TrayState>();
  int shown_ = 0;
  int shutdowns_ = 0;
  std::vector<std::function<void()>> pending_checks_;
};

TEST_F(Tray, SetupMakesTheIconWithTheBadgeAndTheDefaultMenu) {
  ASSERT_TRUE(tray_->setup(app_, actions(), "Orvane v1", factory()));
  EXPECT_TRUE(tray_->active());
  ASSERT_EQ(icon_->menus.size(), 1u);
  EXPECT_EQ(ids(icon_->menus[0]), (std::vector<std::string>{"badge", "--", "show", "quit"}));
  // Setup hands over a menu but no tooltip; the first tooltip arrives with a sync.
  EXPECT_TRUE(icon_->tooltips.empty());
}

// Sync still reports success without an icon, so a caller need not ask first whether the tray is
// active.
TEST_F(Tray, WithoutANotificationAreaTheTrayStaysInactiveAndSyncDoesNothing) {
  EXPECT_FALSE(tray_->setup(app_, actions(), std::nullopt, factory(false)));
  EXPECT_FALSE(tray_->active());
  EXPECT_TRUE(tray_->sync(app_, {{"m1", "M"}}, Labels{"S", "Q", "T", {}, {}}).has_value());
  EXPECT_TRUE(icon_->menus.empty());
  EXPECT_TRUE(icon_->tooltips.empty());
}

TEST_F(Tray, SyncReplacesMenuAndTooltipKeepingTheBadge) {
  ASSERT_TRUE(tray_->setup(app_, actions(), "B", factory()));
  ASSERT_TRUE(tray_->sync(app_, {{"m1", "M"}}, Labels{"S", "Q", "İpucu", {}, "L"}).has_value());
  // One menu from setup and one from the sync; the badge given at setup reappears though sync was
  // not passed it.
  ASSERT_EQ(icon_->menus.size(), 2u);
  EXPECT_EQ(ids(icon_->menus[1]),
            (std::vector<std::string>{"badge", "--", "lease:m1", "--", "show", "send-logs", "quit"}));
  EXPECT_EQ(icon_->tooltips, (std::vector<std::string>{"İpucu"}));

  // A refused menu keeps the old one, and the tooltip still follows.
  icon_->fail_menu = true;
  // The refusal is not passed on to the caller: sync succeeds, the count stays at two and the
  // tooltip is still set.
  ASSERT_TRUE(tray_->sync(app_, {}, Labels{"S", "Q", "Yeni", {}, {}}).has_value());
  EXPECT_EQ(icon_->menus.size(), 2u);
  EXPECT_EQ(icon_->tooltips.back(), "Yeni");
}

TEST_F(Tray, SyncAnswersTheShellsErrorWhenTheMainThreadIsGone) {
  ASSERT_TRUE(tray_->setup(app_, actions(), std::nullopt, factory()));
  // Set after setup, so that only the sync meets the missing loop.
  app_->loop_gone = true;
  auto synced = tray_->sync(app_, {}, Labels{"S", "Q", "T", {}, {}});
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error(), "olay döngüsü yok");
}

// Only the "lease:" prefix is cut off, so "lease:a:b" reports the machine "a:b". An empty machine
// id does nothing at all, "send-logs" tells the page without bringing the window, and ids are
// case-sensitive: "Show" is unknown.
TEST_F(Tray, ClicksShowTheWindowAndTellThePage) {
  struct Case {
    const char* id;
    int shown;
    std::vector<std::pair<std::string, json>> events;
  };
  const Case cases[] = {
      {"lease:m1", 1, {{"tray:open-machine", "m1"}}},
      {"lease:a:b", 1, {{"tray:open-machine", "a:b"}}},
      {"lease:", 0, {}},
      {"show", 1, {}},
      {"send-logs", 0, {{"tray:send-logs", nullptr}}},
      {"badge", 0, {}},
      {"empty", 0, {}},
      {"Show", 0, {}},
  };
  for (const auto& c : cases) {
    // A new application, tray and record for each case keep the events of one click from counting
    // in the next.
    auto app = std::make_shared<FakeApp>();
    auto tray = std::make_shared<TrayState>();
    icon_ = std::make_shared<IconRecord>();
    shown_ = 0;
    ASSERT_TRUE(tray->setup(app, actions(), std::nullopt, factory()));
    icon_->handlers.menu_clicked(c.id);
    EXPECT_EQ(shown_, c.shown) << c.id;
    EXPECT_EQ(app->events(), c.events) << c.id;
  }
}

TEST_F(Tray, ALeftClickOnTheIconShowsTheWindow) {
  ASSERT_TRUE(tray_->setup(app_, actions(), std::nullopt, factory()));
  icon_->handlers.activated();
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(app_->events().empty());
}

// The four cases run in turn on one tray, so an acknowledgement from an earlier case must not
// cover a later click. In the third case the first click is acknowledged and the second is not,
// which gives one shutdown; in the fourth a single acknowledgement after both clicks gives none.
TEST_F(Tray, QuitWaitsForThePageAndShutsDownWithoutItsAcknowledgement) {
  ASSERT_TRUE(tray_->setup(app_, actions(), std::nullopt, factory()));
  struct Case {
    const char* name;
    std::function<void(Tray&)> steps;
    int shutdowns;
  };
  const Case cases[] = {
      {"no acknowledgement", [](Tray& t) { t.icon_->handlers.menu_clicked("quit"); }, 1},
      {"acknowledged in time",
       [](Tray& t) {
         t.icon_->handlers.menu_clicked("quit");
         t.tray_->acknowledge_quit();
       },
       0},
      {"two clicks, the first acknowledged",
       [](Tray& t) {
         t.icon_->handlers.menu_clicked("quit");
         t.tray_->acknowledge_quit();
         t.icon_->handlers.menu_clicked("quit");
       },
       1},
      {"one acknowledgement covers both clicks",
       [](Tray& t) {
         t.icon_->handlers.menu_clicked("quit");
         t.icon_->handlers.menu_clicked("quit");
         t.tray_->acknowledge_quit();
       },
       0},
  };
  for (const auto& c : cases) {
    shutdowns_ = 0;
    c.steps(*this);
    EXPECT_EQ(shutdowns_, 0) << c.name << ": nothing before the grace period";
    run_pending_checks();
    EXPECT_EQ(shutdowns_, c.shutdowns) << c.name;
  }
  // shown_ is not reset between the cases: they make six quit clicks in all, and at least four
  // must have brought the window.
  EXPECT_GE(shown_, 4);
  for (const auto& [event, payload] : app_->events()) {
    EXPECT_EQ(event, "tray:quit-requested");
    EXPECT_TRUE(payload.is_null());
  }
}

}  // namespace
