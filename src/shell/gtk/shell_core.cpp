/*
 * Runs the application core, from its storage folders and web context to the end of the main loop.
 * init prepares the WebKit objects, run queues ready on the loop, ready creates the window and
 * runs the set-up step, and begin_exit or a failed set-up stops the loop. Windows are looked up
 * under windows_mutex_, which is released before any hook or GTK destruction, because a destroyed
 * window comes back in through window_gone and takes the same mutex.
 */
#include "shell/gtk/shell_core.h"

#include <sys/stat.h>

#include "base/hex.h"
#include "base/random_bytes.h"

#include "shell/gtk/app_icon.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/event_name.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/window_icon.h"
#include "shell/main_loop/main_loop_timer.h"

namespace orvane::shell::gtk {

namespace {

ShellResult<void> done() {
  return {};
}

std::string random_token() {
  uint8_t bytes[32];
  base::random_bytes(bytes);
  return base::to_hex(bytes);
}

// The folder is private to the user: created 0700, and tightened when it already exists.
ShellResult<void> private_folder(const std::filesystem::path& path) {
  // An existing folder keeps its mode in g_mkdir_with_parents, which also succeeds then, so the
  // chmod is what tightens it.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || chmod(path.c_str(), 0700) != 0) {
    return base::unexpected(ShellError{"cannot create " + path.string() + ": " + g_strerror(errno)});
  }
  return done();
}

}  // namespace

ShellCore::ShellCore(ShellConfig config, SetupStep setup, CommandHandler handler, FocusHook focus_hook,
                     std::shared_ptr<ManagedState> state)
    : config_(std::move(config)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      focus_hook_(std::move(focus_hook)),
      state_(std::move(state)),
      token_(random_token()) {}

ShellCore::~ShellCore() {
  // A core can die without run having closed main_, for instance when init fails inside build.
  main_.close();
  // GObjects of the main thread are not released from another one; the process is ending then.
  if (!main_.is_current()) return;
  // Each pointer is still null if init failed before creating it.
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

ShellResult<void> ShellCore::init() {
  if (config_.data_folder.empty()) return base::unexpected(ShellError{"no data folder"});
  const auto web_data = config_.data_folder / "webview";
  const auto web_cache = web_data / "cache";
  // Parents come first so that each level is made private by its own call: for /a these are /a,
  // /a/webview and /a/webview/cache.
  for (const auto& folder : {config_.data_folder, web_data, web_cache}) {
    if (auto made = private_folder(folder); !made.has_value()) return made;
  }
  install_default_window_icon();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                   "base-cache-directory", web_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The schemes get a weak pointer because the core owns the context; a strong one would form a
  // cycle and neither would be freed.
  register_schemes(context_, weak_from_this());

  content_ = webkit_user_content_manager_new();
  const std::string source = bridge_script(token_, config_.version);
  // The script carries the token, so it goes only into a top frame on the page's own origin; the
  // checkout frame does not receive it. Injection at document start puts it ahead of the page's
  // own scripts.
  const char* allow[] = {"orvane://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  loop_ = g_main_loop_new(nullptr, FALSE);
  return done();
}

// The result keeps the window object alive, not its GTK window: after destruction, calls on it
// find a null window_.
std::shared_ptr<Window> ShellCore::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::shared_ptr<ShellWindow> ShellCore::window_of(WebKitWebView* view) {
  // A window sits in the map with a null view until create has run, so a null argument would
  // otherwise match it.
  if (!view) return nullptr;
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, window] : windows_) {
    if (window->web_view() == view) return window;
  }
  return nullptr;
}

// The script is built on the calling thread and evaluated later on the main one. Success means
// that the job was posted, not that a page received the event.
ShellResult<void> ShellCore::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) return base::unexpected(ShellError{"invalid event name: " + std::string(event)});
  const auto as_js = [](const nlohmann::ordered_json& value) {
    // Escaping to ASCII keeps any character from breaking the script literal, and the replace
    // handler substitutes invalid UTF-8 where dump would otherwise throw.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  // For window:focus-changed with true this gives
  // window.__ORVANE_EMIT__&&window.__ORVANE_EMIT__("window:focus-changed",true); and a page
  // without that function ignores it.
  auto script =
      "window.__ORVANE_EMIT__&&window.__ORVANE_EMIT__(" + as_js(std::string(event)) + "," + as_js(payload) + ");";
  return post_to_main_thread([self = shared_from_this(), script = std::move(script)] {
    // The views are gathered under the lock and used after it. They stay valid in between because
    // windows are destroyed on this same thread.
    std::vector<WebKitWebView*> views;
    {
      std::lock_guard lock(self->windows_mutex_);
      for (const auto& [label, window] : self->windows_) {
        if (window->web_view()) views.push_back(window->web_view());
      }
    }
    for (auto* view : views) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

ShellResult<void> ShellCore::post_to_main_thread(std::function<void()> job) {
  return main_.post(std::move(job));
}

ShellResult<void> ShellCore::repeat_on_main_thread(std::chrono::milliseconds period, std::function<bool()> step) {
  repeat_on_default_context(period, std::move(step));
  return {};
}

void ShellCore::request_exit(int code) {
  auto posted = post_to_main_thread([self = shared_from_this(), code] { self->begin_exit(code); });
  (void)posted;  // a loop that is gone has ended already
}

// The first call wins. With one window and request_exit(3), destroying the window leads through
// window_gone to begin_exit(0), which returns at once, so run still returns 3.
void ShellCore::begin_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (on_event_) on_event_(*this, RunEvent{RunEventKind::ExitRequested, code});
  // Destroying a window erases it from windows_ under this mutex, so looping over the map itself
  // would deadlock. The copied pointers also keep the windows alive meanwhile.
  std::vector<std::shared_ptr<ShellWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) windows.push_back(window);
  }
  for (const auto& window : windows) {
    if (window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
  if (loop_) g_main_loop_quit(loop_);
}

void ShellCore::window_gone(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  // Called after the lock is released, since begin_exit takes it again. An exit caused by the last
  // window closing has code 0.
  if (last) begin_exit(0);
}

bool ShellCore::navigation_allowed(const std::string& label, const std::string& address) {
  return !navigation_hook_ || navigation_hook_(*this, label, address);
}

void ShellCore::window_focused(const std::shared_ptr<ShellWindow>& window) {
  if (focus_hook_) focus_hook_(window);
}

// Names starting with "plugin:" are answered here at once and never reach handler_. Each path
// replies once or passes that duty on to handler_.
void ShellCore::handle_command(Command command, std::shared_ptr<ShellWindow> caller,
                               std::function<void(CommandReply)> reply) {
  if (command.name.starts_with("plugin:")) {
    CommandReply answer;
    if (!plugin_command(command, *caller, answer)) {
      // A window other than "main" and an unknown plugin name get this same refusal.
      answer = CommandReply{false, nullptr, "command " + command.name + " not allowed"};
    }
    reply(std::move(answer));
    return;
  }
  // The label comes from the calling window, overwriting whatever the command held.
  command.window = caller->label();
  if (!handler_) {
    reply(CommandReply{false, nullptr, "command " + command.name + " not found"});
    return;
  }
  handler_(std::move(command), std::move(reply));
}

// The shell's own window commands that the page may use on its window "main".
bool ShellCore::plugin_command(const Command& command, ShellWindow& caller, CommandReply& reply) {
  if (caller.label() != "main") return false;
  // A missing, non-boolean or false argument reads as false, so set_fullscreen without one leaves
  // fullscreen.
  const auto flag = [&](const char* key) {
    return command.args.contains(key) && command.args[key].is_boolean() && command.args[key].get<bool>();
  };
  const auto result = [&](const ShellResult<void>& r) {
    reply = r.has_value() ? CommandReply{true, nullptr, {}} : CommandReply{false, nullptr, r.error().message};
  };
  const auto& name = command.name;
  if (name == "plugin:window|hide") {
    result(caller.hide());
  } else if (name == "plugin:window|destroy") {
    // This runs at once on the main thread and drops the window from windows_; the pointer held by
    // handle_command keeps caller valid.
    result(caller.destroy());
  } else if (name == "plugin:window|set_fullscreen") {
    result(caller.set_fullscreen(flag("fullscreen")));
  } else if (name == "plugin:window|is_fullscreen") {
    auto r = caller.is_fullscreen();
    reply = r.has_value() ? CommandReply{true, *r, {}} : CommandReply{false, nullptr, r.error().message};
  } else if (name == "plugin:window|close_guard") {
    caller.set_close_guard(flag("active"));
    reply = CommandReply{true, nullptr, {}};
  } else {
    return false;
  }
  return true;
}

gboolean ShellCore::on_ready(gpointer data) {
  static_cast<ShellCore*>(data)->ready();
  // Removing the source makes ready run once.
  return G_SOURCE_REMOVE;
}

void ShellCore::ready() {
  // The handler hears Ready before the window is created and before the set-up step runs.
  if (on_event_) on_event_(*this, RunEvent{RunEventKind::Ready, 0});
  if (exiting_) return;
  auto window = std::make_shared<ShellWindow>(weak_from_this(), config_.window.label);
  {
    std::lock_guard lock(windows_mutex_);
    // Stored before the set-up step, so that the step can find the window by its label.
    windows_[config_.window.label] = window;
  }
  window->create(config_.window, context_, content_);
  if (setup_) {
    auto outcome = setup_(shared_from_this());
    if (!outcome.has_value()) {
      setup_error_ = outcome.error().message;
      // Set before the window is destroyed, so that window_gone's begin_exit(0) returns early and
      // sends no ExitRequested. The local pointer keeps the window alive once the map is cleared.
      exiting_ = true;
      {
        std::lock_guard lock(windows_mutex_);
        windows_.clear();
      }
      if (window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
      g_main_loop_quit(loop_);
      return;
    }
  }
  // Shown only now, at the size and place the set-up step gave it.
  window->map();
}

ShellResult<int> ShellCore::run(RunEventHandler on_event) {
  if (!main_.is_current()) return base::unexpected(ShellError{"the shell runs on the thread that built it"});
  on_event_ = std::move(on_event);
  // ready has to run from inside the loop, because g_main_loop_quit has no effect on a loop that
  // has not started.
  g_idle_add_full(G_PRIORITY_DEFAULT, on_ready, this, nullptr);
  g_main_loop_run(loop_);
  main_.close();
  main_.release();
  // A failed set-up returns here, without an Exit event.
  if (!setup_error_.empty()) return base::unexpected(ShellError{"Failed to setup app: " + setup_error_});
  if (on_event_) on_event_(*this, RunEvent{RunEventKind::Exit, exit_code_});
  return exit_code_;
}

}  // namespace orvane::shell::gtk
