#include "tray/status_notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_app.h"
#include "private_bus.h"
#include "test_support/temp_dir.h"
#include "tray/tray_state.h"

namespace {

using namespace orvane::tray;
using orvane::tray::testing::FakeApp;
using namespace orvane::tray::testing;

class StatusNotifier : public ::testing::Test {
 protected:
  TrayActions actions() {
    TrayActions a;
    a.show_main_window = [this](orvane::shell::AppHandle&) { ++shown_; };
    a.shutdown = [](std::shared_ptr<orvane::shell::AppHandle>) {};
    a.after_quit_grace = [](std::function<void()>) {};
    return a;
  }
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<TrayState> tray_ = std::make_shared<TrayState>();
  int shown_ = 0;
};

TEST_F(StatusNotifier, RegistersWithTheWatcherAndServesTheMenuTooltipAndClicks) {
  PrivateBus bus(true);
  ASSERT_TRUE(tray_->setup(app_, actions(), std::nullopt, status_notifier_factory({})));
  EXPECT_TRUE(tray_->active());
  const auto items = bus.registrations();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0];

  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"Uygulamayı aç", "Çıkış"}));

  ASSERT_TRUE(
      tray_->sync(app_, {{"m-1", "Makine 1"}, {"m-2", "Makine 2"}}, Labels{"Aç", "Kapat", "Orvane: 2", {}, "Günlük"})
          .has_value());
  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"Makine 1", "Makine 2", "--", "Aç", "Günlük", "Kapat"}));
  const std::string tooltip =
      gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"});
  EXPECT_NE(tooltip.find("'Orvane: 2'"), std::string::npos) << tooltip;

  ASSERT_TRUE(tray_->sync(app_, {}, Labels{"Aç", "Kapat", "Kiralık yok", "Makine yok", {}}).has_value());
  EXPECT_EQ(menu_of(item), (std::vector<std::string>{"(Makine yok)", "--", "Aç", "Kapat"}));

  // A left click brings the window; the context menu and the middle click do not.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
           std::string("org.kde.StatusNotifierItem.") + method, "0", "0"});
  }
  EXPECT_EQ(shown_, 0);
  gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
         "org.kde.StatusNotifierItem.Activate", "0", "0"});
  EXPECT_EQ(shown_, 1);

  // Clicking the disabled entry does nothing; clicking quit asks the page.
  for (const char* label : {"Makine yok", "Kapat"}) {
    gdbus({"call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
           id_of(item, label), "clicked", "<0>", "0"});
  }
  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "tray:quit-requested");
  EXPECT_EQ(shown_, 2);
}

// A single underscore marks an access key in the menu protocol; the page's texts show as given.
TEST_F(StatusNotifier, LabelsShowExactlyAsGiven) {
  PrivateBus bus(true);
  ASSERT_TRUE(tray_->setup(app_, actions(), std::string("dev_1"), status_notifier_factory({})));
  const std::string item = bus.registrations().at(0);
  ASSERT_TRUE(tray_
                  ->sync(app_, {{"m-1", "PC_1 oyun"}, {"m-2", "a__b"}, {"m-3", "_"}},
                         Labels{"_Aç", "Kapat_", "ipucu_1", {}, "G_ünlük"})
                  .has_value());
  EXPECT_EQ(menu_of(item),
            (std::vector<std::string>{"(dev_1)", "--", "PC_1 oyun", "a__b", "_", "--", "_Aç", "G_ünlük", "Kapat_"}));
}

// Without a watcher, or without a bus to find one on, there is no notification area: no icon, and
// the tray stays inactive so that the page never relies on it.
TEST_F(StatusNotifier, WithoutANotificationAreaNoIconIsMade) {
  auto no_icon = [this](bool expect_no_area) {
    auto made = status_notifier_factory({})({}, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().no_notification_area, expect_no_area) << made.error().text;
    EXPECT_FALSE(tray_->setup(app_, actions(), std::nullopt, status_notifier_factory({})));
    EXPECT_FALSE(tray_->active());
  };
  {
    PrivateBus bus(false);
    no_icon(true);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  test_support::TempDir empty_runtime("orvane-runtime");
  setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  no_icon(true);
  // A bus that is announced but cannot be reached is a fault of its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus", 1);
  no_icon(false);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
