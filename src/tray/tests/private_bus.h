#pragma once
// A private session bus made by dbus-run-session with the fake status-notifier watcher (or none) on
// it, and gdbus run against the tray's objects on that bus. The watcher is a process of its own, so
// that it can end and be replaced on the same bus, as when a desktop's panel restarts.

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
  // The bus names of the items registered with the watchers, in order.
  std::vector<std::string> registrations() const;
  // The watcher ends, and its name leaves the bus with it.
  void stop_watcher();
  // A new watcher takes the name (once it has, this returns).
  void start_watcher();

 private:
  test_support::TempDir dir_{"orvane-bus"};
  std::filesystem::path registrations_;
  std::unique_ptr<test_support::AnnouncingChild> bus_;
  std::unique_ptr<test_support::AnnouncingChild> watcher_;
};

// Runs gdbus with these arguments while this thread's main context answers bus calls; its output.
std::string gdbus(const std::vector<std::string>& args);
// The item's menu as a notification area shows it (an underscore alone marks the access key and is
// not shown, a doubled one shows one): "label", "(label)" for a disabled entry and "--" for a
// separator.
std::vector<std::string> menu_of(const std::string& item);
// The dbusmenu id of the entry shown with this label ("" when there is none).
std::string id_of(const std::string& item, const std::string& label);
// A click on the entry shown with this label, as the notification area sends it.
void click(const std::string& item, const std::string& label);

}  // namespace orvane::tray::testing
