#pragma once
// A private session bus made by dbus-run-session with the fake status-notifier watcher (or none) on
// it, and gdbus run against the tray's objects on that bus.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support/announcing_child.h"
#include "test_support/temp_dir.h"

namespace orvane::tray::testing {

// The test process (and the programs it starts) reach the bus through DBUS_SESSION_BUS_ADDRESS,
// set for the life of the object.
class PrivateBus {
 public:
  explicit PrivateBus(bool with_watcher);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // The bus names of the items registered with the watcher, in order.
  std::vector<std::string> registrations() const;

 private:
  test_support::TempDir dir_{"orvane-bus"};
  std::filesystem::path registrations_;
  std::unique_ptr<test_support::AnnouncingChild> child_;
};

// Runs gdbus with these arguments while this thread's main context answers bus calls; its output.
std::string gdbus(const std::vector<std::string>& args);
// The item's menu as "label", "(label)" for a disabled entry and "--" for a separator.
std::vector<std::string> menu_of(const std::string& item);
// The dbusmenu id of the entry with this label ("" when there is none).
std::string id_of(const std::string& item, const std::string& label);
// A click on the entry with this label, as the notification area sends it.
void click(const std::string& item, const std::string& label);

}  // namespace orvane::tray::testing
