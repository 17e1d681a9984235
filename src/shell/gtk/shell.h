#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one main window whose web view shows the embedded page
// from orvane://localhost/, the page's commands over ipc://localhost/, events to the page, main-thread
// work on the GLib main loop and the run events of that loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"
#include "shell/managed_state.h"
#include "shell/page_assets/embedded_assets.h"

namespace orvane::shell::gtk {

// One command of the page: a JSON argument object, or a raw body with its "x-*" headers.
struct CommandRaw {
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::uint8_t> bytes;
};
struct Command {
  std::string name;
  std::string window;  // label of the window whose web view sent it
  nlohmann::json args = nlohmann::json::object();
  std::optional<CommandRaw> raw;
};
struct CommandReply {
  bool ok = false;
  nlohmann::ordered_json value;  // when ok
  std::string error;             // when not ok
};
// Called on the main thread; `reply` must be called exactly once, on the main thread, now or later.
using CommandHandler = std::function<void(Command, std::function<void(CommandReply)>)>;

enum class RunEventKind {
  Ready,          // the loop runs; the windows exist and the set-up step has run
  ExitRequested,  // an exit was asked for (by the program or because the last window went away)
  Exit,           // the loop is about to end
};
struct RunEvent {
  RunEventKind kind;
  int code = 0;
};
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

using SetupStep = std::function<ShellResult<void>(const std::shared_ptr<AppHandle>&)>;
using FocusHook = std::function<void(const std::shared_ptr<Window>&)>;
// Asked before a web view navigates: the label of its window and the address; false refuses it.
// Called on the main thread, for the top-level document only (frames inside a page follow the page's
// content-security policy instead).
using NavigationHook = std::function<bool(AppHandle&, const std::string& label, const std::string& address)>;

struct WindowConfig {
  std::string label = "main";
  std::string title = "Orvane";
  int width = 1154;
  int height = 900;
  bool center = true;
  std::string start_path = "/";  // the page the window opens, on orvane://localhost
};

struct ShellConfig {
  WindowConfig window;
  std::string version;                // handed to the page as __ORVANE__.app.version
  std::filesystem::path data_folder;  // the web view's storage lives below it (created 0700)
  const page::EmbeddedAssets* assets = nullptr;
};

class Shell;

class ShellBuilder {
 public:
  ShellBuilder& config(ShellConfig config);
  ShellBuilder& setup(SetupStep step);
  ShellBuilder& command_handler(CommandHandler handler);
  ShellBuilder& on_window_focused(FocusHook hook);

  // Keeps a value for the life of the shell, handed out by type (each type once).
  template <typename T>
  ShellBuilder& manage(std::shared_ptr<T> value) {
    state_->manage<T>(std::move(value));
    return *this;
  }

  // Must be called on the thread that will run the loop. Fails when there is no display.
  ShellResult<std::unique_ptr<Shell>> build();

 private:
  ShellConfig config_;
  SetupStep setup_;
  CommandHandler handler_;
  FocusHook focus_hook_;
  std::shared_ptr<ManagedState> state_ = std::make_shared<ManagedState>();
};

class ShellCore;

class Shell {
 public:
  explicit Shell(std::shared_ptr<ShellCore> core);
  ~Shell();
  std::shared_ptr<AppHandle> handle() const;
  std::shared_ptr<ManagedState> state() const;

  // Replace what the builder was given; main thread, before `run`. For handlers that need the handle.
  void set_command_handler(CommandHandler handler);
  void set_focus_hook(FocusHook hook);
  void set_navigation_hook(NavigationHook hook);

  // Runs the loop on the calling (main) thread. On Ready the windows are created and the set-up step
  // runs; an error of the set-up step ends the loop and comes back as "Failed to setup app: <error>".
  // Returns the exit code once the loop has ended (after the Exit event).
  ShellResult<int> run(RunEventHandler on_event);

 private:
  std::shared_ptr<ShellCore> core_;
};

}  // namespace orvane::shell::gtk
