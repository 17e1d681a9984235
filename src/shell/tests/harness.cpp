/*
 * Runs a GTK shell around a test scenario and lets the test watch it from inside the main loop.
 * run builds the shell with a handler that records each command before answering it, queues the
 * scenario as an idle callback, then stays in the shell's loop until that ends. The scenario runs
 * on this same loop, so its waits and script calls iterate the default context themselves instead
 * of blocking it. Commands, log lines and run events sit behind one mutex and are handed out as
 * copies, so a test can read them during the scenario and after run has returned.
 */
#include "harness.h"
#include "fixture_assets.h"

#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::shell::gtk::testing {

// An empty DISPLAY counts as no display, just like an unset one.
bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// dir_ is declared before data_home_, so the folder's path is ready when the variable is set from
// it. Keep the members in that order.
TempHome::TempHome() : data_home_("XDG_DATA_HOME", dir_.path().string()) {}

Harness::Harness() = default;
Harness::~Harness() = default;

ShellResult<int> Harness::run(std::function<void(Harness&)> scenario) {
  // Software rendering with a thread per core is wasted on a test window; keep it small.
  setenv("LP_NUM_THREADS", "2", 0);
  ShellConfig config;
  config.version = "0.1.84";
  config.data_folder = home_.path() / "com.orvane.desktop";
  config.assets = assets ? assets : &page::fixture_assets();
  auto handler = [this](Command command, std::function<void(CommandReply)> reply) {
    {
      // The lock ends with this block, before any reply is given, so answer can call commands() or
      // has_log_line() without locking the mutex twice.
      std::lock_guard lock(mutex_);
      commands_.push_back({command.name, command.args, command.raw});
      if (command.name == "log_client_line") log_lines_.push_back(command.args.value("message", ""));
    }
    if (command.name == "app_config") return reply({true, {{"apiBaseUrl", "https://api.orvane.example"}}, {}});
    if (command.name == "log_client_line") return reply({true, nullptr, {}});
    // When answer gives nullopt, the command falls through to the "not found" reply below.
    if (answer) {
      if (auto answered = answer(command)) return reply(*answered);
    }
    reply({false, nullptr, "command " + command.name + " not found"});
  };
  auto built =
      ShellBuilder()
          .config(config)
          .command_handler(handler)
          .on_window_focused([this](const std::shared_ptr<Window>& w) {
            if (w && w->label() == "main") focus_calls_++;
          })
          .setup([this, scenario](const std::shared_ptr<AppHandle>&) {
            // The scenario runs from the loop, after the set-up step has returned.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) {
                  auto* pair = static_cast<std::pair<Harness*, std::function<void(Harness&)>>*>(data);
                  pair->second(*pair->first);
                  // Removing the source runs the destroy notify, which deletes the pair; the
                  // scenario runs once and its copy lives until it has returned.
                  return G_SOURCE_REMOVE;
                },
                new std::pair<Harness*, std::function<void(Harness&)>>(this, scenario),
                [](gpointer data) { delete static_cast<std::pair<Harness*, std::function<void(Harness&)>>*>(data); });
            return ShellResult<void>{};
          })
          .build();
  if (!built.has_value()) return base::unexpected(built.error());
  shell_ = std::move(built).value();
  // The scenario reaches the shell through core_, so this is set before the loop is entered below.
  core_ = std::static_pointer_cast<ShellCore>(shell_->handle());
  if (before_run) before_run(*shell_);
  return shell_->run([this](AppHandle& app, const RunEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event.kind);
    }
    if (on_run_event) on_run_event(app, event);
  });
}

// Null once the main window is gone. core_ is dereferenced unchecked, so call this only from the
// scenario onwards.
WebKitWebView* Harness::view() const {
  auto window = std::static_pointer_cast<ShellWindow>(core_->window("main"));
  return window ? window->web_view() : nullptr;
}

std::vector<Recorded> Harness::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> Harness::log_lines() const {
  std::lock_guard lock(mutex_);
  return log_lines_;
}

std::vector<RunEventKind> Harness::run_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool Harness::has_command(const std::string& name) const {
  for (const auto& c : commands()) {
    if (c.name == name) return true;
  }
  return false;
}

bool Harness::has_log_line(const std::string& prefix) const {
  for (const auto& line : log_lines()) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

bool Harness::wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, because a blocking one could sleep past the deadline when no
    // event arrives. The 2 ms sleep happens only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

std::optional<nlohmann::json> Harness::eval(const std::string& body, int timeout_ms) {
  struct State {
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
  } state;
  WebKitWebView* target = view();
  if (!target) return std::nullopt;
  // The body becomes an async function of its own, so it can use await and return: "return 1;"
  // arrives in the callback as the string "1".
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      target, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            // The last argument turns parse exceptions off, since none may unwind through the C
            // code that calls this callback.
            st->value = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
          } else {
            // JSON.stringify gives undefined for a body that returns nothing. That becomes JSON
            // null, which stays distinct from the nullopt of a failure.
            st->value = nullptr;
          }
          g_object_unref(value);
        } else {
          st->error = error ? error->message : "unknown";
          g_clear_error(&error);
        }
        st->done = true;
      },
      &state);
  if (!wait_until([&] { return state.done; }, timeout_ms)) {
    // The callback still refers to `state`; keep spinning until it has run.
    wait_until([&] { return state.done; }, 15000);
    return std::nullopt;
  }
  if (!state.error.empty()) {
    // A script error also fails the test, while a timeout only gives nullopt and leaves the
    // verdict to the caller.
    ADD_FAILURE() << "script failed: " << state.error;
    return std::nullopt;
  }
  return state.value;
}

}  // namespace orvane::shell::gtk::testing
