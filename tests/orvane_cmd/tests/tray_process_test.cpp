// The tray of orvane-cmd on a private session bus: registration with the watcher, and again with each
// watcher that replaces it, the menu the page syncs, and the quit click that the page never
// acknowledges.

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd_process.h"
#include "test_support/wait_until.h"
#include "tray/tests/private_bus.h"

namespace orvane::cmd::testing {
namespace {

using nlohmann::json;
using tray::testing::PrivateBus;
namespace fs = std::filesystem;

json labels() {
  return json{{"show", "Aç"}, {"quit", "Kapat"}, {"tooltip", "Orvane"}, {"empty", "Kiralık makine yok"}};
}

TEST(TrayProcess, WithoutAWatcherTheTrayIsNotActiveAndSyncChangesNothing) {
  PrivateBus bus(false);
  CmdProcess cmd;
  EXPECT_EQ(cmd.call("tray_active")["ok"], false);
  EXPECT_EQ(cmd.call("tray_sync", json{{"leases", json::array()}, {"labels", labels()}})["ok"], json(nullptr));
  EXPECT_EQ(cmd.call("tray_quit_ack")["ok"], json(nullptr));
  EXPECT_TRUE(bus.registrations().empty());
}

// Whether tray_active gives this answer within the limit.
bool tray_active_becomes(CmdProcess& cmd, bool expected) {
  return test_support::wait_until([&] { return cmd.call("tray_active")["ok"] == expected; }, std::chrono::seconds(10),
                                  std::chrono::milliseconds(50));
}

// A panel restart ends the notification area's watcher and starts a new one: the item registers
// again with each, and the tray counts as active only while a watcher holds it.
TEST(TrayProcess, TheItemFollowsTheWatcherThroughRestarts) {
  PrivateBus bus(true);
  CmdProcess cmd;
  ASSERT_EQ(cmd.call("tray_active")["ok"], true);
  const std::string item = bus.registrations().at(0);

  bus.stop_watcher();
  EXPECT_TRUE(tray_active_becomes(cmd, false));
  bus.start_watcher();
  EXPECT_TRUE(tray_active_becomes(cmd, true));
  EXPECT_EQ(bus.registrations(), (std::vector<std::string>{item, item}));

  // Replaced at once, before the program could see the gap.
  bus.stop_watcher();
  bus.start_watcher();
  (void)test_support::wait_until([&] { return bus.registrations().size() >= 3; }, std::chrono::seconds(10));
  EXPECT_EQ(bus.registrations(), (std::vector<std::string>{item, item, item}));
  EXPECT_TRUE(tray_active_becomes(cmd, true));
  EXPECT_EQ(tray::testing::menu_of(item), (std::vector<std::string>{"Uygulamayı aç", "Çıkış"}));
}

TEST(TrayProcess, QuitWithoutAnAcknowledgementEndsTheProgramAfterTheGracePeriod) {
  PrivateBus bus(true);
  CmdProcess cmd;
  ASSERT_EQ(cmd.call("tray_active")["ok"], true);
  const auto items = bus.registrations();
  ASSERT_EQ(items.size(), 1u);
  const std::string item = items[0];

  EXPECT_EQ(tray::testing::menu_of(item), (std::vector<std::string>{"Uygulamayı aç", "Çıkış"}));
  const json leases = json::array({{{"machineId", "m-7"}, {"label", "Makine 7"}}});
  ASSERT_EQ(cmd.call("tray_sync", json{{"leases", leases}, {"labels", labels()}})["ok"], json(nullptr));
  EXPECT_EQ(tray::testing::menu_of(item), (std::vector<std::string>{"Makine 7", "--", "Aç", "Kapat"}));
  EXPECT_NE(
      tray::testing::gdbus({"call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                            "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"})
          .find("'Orvane'"),
      std::string::npos);

  tray::testing::click(item, "Makine 7");
  ASSERT_TRUE(cmd.await_event("tray:open-machine"));
  tray::testing::click(item, "Kapat");
  ASSERT_TRUE(cmd.await_event("tray:quit-requested"));
  // The page never answers: six seconds later the program ends itself, in order.
  EXPECT_EQ(cmd.wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_TRUE(cmd.await_log("arayüz kapanışı tamamlamadı; süreç kapatılıyor"));
  EXPECT_FALSE(fs::exists(cmd.orvane_dir() / "running"));
  for (const auto& e : cmd.events()) {
    if (e["event"] == "tray:open-machine") {
      EXPECT_EQ(e["payload"], "m-7");
    }
  }
}

}  // namespace
}  // namespace orvane::cmd::testing
