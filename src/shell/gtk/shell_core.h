/*
 * Declares the two objects behind the public shell interface. ShellCore owns the windows through
 * windows_, and each ShellWindow holds only a weak pointer back, so they form no cycle. Window
 * calls lock the core to reach the main thread, GTK signals enter through the static handlers with
 * the window as their data, and on_destroy reports to window_gone, which drops the window. Both
 * types pass shared_from_this() to jobs and callbacks, so they must be owned by a shared_ptr.
 */
#pragma once
// Inside of the GTK shell: the application handle and its windows. Everything that touches GTK or
// WebKit runs on the main thread; the public methods may be called from any thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell.h"

namespace orvane::shell::gtk {

class ShellCore;

// The object can outlive its GTK window: on_destroy nulls window_ and view_, and the operations
// check for that before touching GTK.
class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(std::weak_ptr<ShellCore> core, std::string label);
  ~ShellWindow() override;

  std::string label() const override { return label_; }
  // The calls without a value run at once on the main thread. From another thread they are queued,
  // and success then means only that the queueing worked.
  ShellResult<void> unminimize() override;
  ShellResult<void> show() override;
  ShellResult<void> hide() override;
  ShellResult<void> set_focus() override;
  ShellResult<void> set_title(const std::string& title) override;
  ShellResult<void> set_decorations(bool decorated) override;
  ShellResult<void> set_fullscreen(bool fullscreen) override;
  ShellResult<bool> is_fullscreen() override;
  ShellResult<void> close() override;
  ShellResult<void> destroy() override;
  ShellResult<WorkArea> outer_rect() override;
  // Takes device pixels including the frame. At scale 2 with a 10 by 30 frame, 1600x1200 becomes
  // 800x600 and the content is resized to 790x570.
  ShellResult<void> set_outer_rect(const WorkArea& rect) override;
  ShellResult<WorkArea> monitor_work_area() override;
  // A refresh rate of 59940 millihertz becomes 59.94; a rate of 0 leaves the field empty.
  ShellResult<std::vector<MonitorMode>> monitors() override;
  ShellResult<Size> inner_size() override;
  ShellResult<void> set_inner_size(Size size) override;
  // Centres the framed window in the work area. For 1920x1040 at 0,0, a 1154x900 window with a
  // 40-high title bar goes to x = 383, y = 50.
  ShellResult<void> center() override;
  ShellResult<X11Window> x11_window() override;
  // Hooks run once, on unrealize, while the X window still exists.
  void on_before_destroy(std::function<void()> hook) override;

  // Main thread only. create() leaves the window realized and unmapped; map() shows it.
  void create(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content);
  void map();
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // While active, a close request goes to the page as an event and the window stays, unless the
  // event cannot be posted.
  void set_close_guard(bool active) { close_guard_ = active; }

 private:
  ShellResult<void> request(std::function<ShellResult<void>(ShellWindow&)> fn);
  // Hands back what fn computed on the main thread, where request drops the outcome of a queued
  // call.
  template <typename T>
  ShellResult<T> query(std::function<ShellResult<T>(ShellWindow&)> fn);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_unrealize(GtkWidget*, gpointer self);
  // Holds a pointer to itself while it runs, because window_gone may drop the last other one.
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*, gpointer self);

  std::weak_ptr<ShellCore> core_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Follows the window-state event, so it can lag behind set_fullscreen.
  std::atomic<bool> fullscreen_{false};
  std::atomic<bool> close_guard_{false};
  // on_load_failed compares against this and clears it, so that the refused load shows no error
  // page.
  std::string refused_address_;      // main thread: the top-level address refused on its answer
  // In device pixels; center uses it once and clears it.
  std::optional<Size> asked_inner_;  // main thread: a size asked for that the window may not have taken yet
  std::vector<std::function<void()>> before_destroy_;  // main thread
};

class ShellCore final : public AppHandle, public std::enable_shared_from_this<ShellCore> {
 public:
  ShellCore(ShellConfig config, SetupStep setup, CommandHandler handler, FocusHook focus_hook,
            std::shared_ptr<ManagedState> state);
  ~ShellCore() override;

  // Main thread, once: the web context, its schemes and storage.
  ShellResult<void> init();

  std::shared_ptr<Window> window(std::string_view label) override;
  ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  ShellResult<void> post_to_main_thread(std::function<void()> job) override;
  ShellResult<void> repeat_on_main_thread(std::chrono::milliseconds period, std::function<bool()> step) override;
  bool on_main_thread() const override { return main_.is_current(); }
  void request_exit(int code) override;

  ShellResult<int> run(RunEventHandler on_event);

  // Main thread only.
  MainThread& main() { return main_; }
  const std::shared_ptr<ManagedState>& state() const { return state_; }
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void set_focus_hook(FocusHook hook) { focus_hook_ = std::move(hook); }
  void set_navigation_hook(NavigationHook hook) { navigation_hook_ = std::move(hook); }
  // Whether the window's web view may go to the address (true without a hook).
  bool navigation_allowed(const std::string& label, const std::string& address);
  std::shared_ptr<ShellWindow> window_of(WebKitWebView* view);
  void window_gone(const std::string& label);
  void window_focused(const std::shared_ptr<ShellWindow>& window);
  void handle_command(Command command, std::shared_ptr<ShellWindow> caller, std::function<void(CommandReply)> reply);
  const std::string& token() const { return token_; }
  const page::EmbeddedAssets* assets() const { return config_.assets; }
  WebKitWebContext* web_context() const { return context_; }

 private:
  static gboolean on_ready(gpointer self);
  void ready();
  void begin_exit(int code);
  bool plugin_command(const Command& command, ShellWindow& caller, CommandReply& reply);

  MainThread main_;
  ShellConfig config_;
  SetupStep setup_;
  CommandHandler handler_;
  FocusHook focus_hook_;
  NavigationHook navigation_hook_;
  std::shared_ptr<ManagedState> state_;
  RunEventHandler on_event_;
  // Drawn once per core and also written into the bridge script, so it must not change after init.
  std::string token_;

  // These three are null until init creates them, and the destructor releases them only on the
  // main thread.
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // Not recursive, so it must not be held while a window is destroyed.
  std::mutex windows_mutex_;
  // std::less<> lets window() search by string_view without building a string.
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;

  // Never reset: it blocks a second exit and stops ready from creating a window.
  bool exiting_ = false;  // main thread
  int exit_code_ = 0;
  // When not empty, run returns it as an error in place of exit_code_.
  std::string setup_error_;
};

}  // namespace orvane::shell::gtk
