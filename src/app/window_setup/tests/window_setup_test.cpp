// The main window's set-up step against a recording stand-in of the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/window_setup/frame_removal.h"
#include "app/window_setup/frame_rules.h"
#include "app/window_setup/setup_main_window.h"
#include "app/window_setup/show_job.h"
#include "app/window_setup/show_window.h"
#include "logging/tests/log_capture.h"
#include "test_support/temp_dir.h"
#include "test_support/wait_until.h"

namespace orvane::window_setup {
namespace {

using shell::ShellError;
using shell::ShellResult;
using shell::WorkArea;

// Records every request, in order, across the window and the app handle.
struct Journal {
  // Guards the entries: the announcement writes from its own thread while the test polls.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Hands out a copy, so a test can compare and index it while other threads still add entries.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  // Matches only the start of an entry, so "inner " finds a resize of whatever size.
  bool has(const std::string& prefix) {
    for (const auto& e : snapshot()) {
      if (e.starts_with(prefix)) return true;
    }
    return false;
  }
};

ShellResult<void> ok() {
  return {};
}

// Requests that would change the window go through result() and leave an entry. The queries answer
// directly and leave none, so the journal shows only what was asked of the window.
class FakeWindow : public shell::Window {
 public:
  FakeWindow(Journal& j, WorkArea outer, WorkArea area) : journal(j), outer(outer), area(area) {}
  Journal& journal;
  // The setters do not update these, so a query after a resize still answers the original
  // rectangle.
  WorkArea outer, area;
  bool refuse = false;
  // The entry is written before the refusal, so a test can see that a refused request was made and
  // what followed it.
  ShellResult<void> result(const std::string& what) {
    journal.add(what);
    if (refuse) return base::unexpected(ShellError{"refused"});
    return ok();
  }
  std::string label() const override { return "main"; }
  ShellResult<void> unminimize() override { return result("unminimize"); }
  ShellResult<void> show() override { return result("show"); }
  ShellResult<void> hide() override { return result("hide"); }
  ShellResult<void> set_focus() override { return result("focus"); }
  ShellResult<void> set_title(const std::string& t) override { return result("title " + t); }
  ShellResult<void> set_decorations(bool d) override {
    return result(std::string("decorations ") + (d ? "on" : "off"));
  }
  ShellResult<void> set_fullscreen(bool) override { return result("fullscreen"); }
  ShellResult<bool> is_fullscreen() override { return false; }
  ShellResult<void> close() override { return result("close"); }
  ShellResult<void> destroy() override { return result("destroy"); }
  ShellResult<WorkArea> outer_rect() override { return outer; }
  ShellResult<void> set_outer_rect(const WorkArea& r) override {
    return result("rect " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                  std::to_string(r.height));
  }
  ShellResult<WorkArea> monitor_work_area() override { return area; }
  // No frame: the client area is the whole window.
  ShellResult<shell::Size> inner_size() override { return shell::Size{outer.width, outer.height}; }
  ShellResult<void> set_inner_size(shell::Size s) override {
    return result("inner " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  ShellResult<void> center() override { return result("center"); }
  ShellResult<std::vector<shell::MonitorMode>> monitors() override { return std::vector<shell::MonitorMode>{}; }
};

// Posted jobs run inside post_to_main_thread, before it returns. An acknowledgement is therefore
// ready before the caller starts to wait for it.
class FakeApp : public shell::AppHandle {
 public:
  explicit FakeApp(Journal& j) : journal(j) {}
  Journal& journal;
  // Null until a test sets it, which is how a missing main window is played.
  std::shared_ptr<FakeWindow> main;
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    if (label == "main") return main;
    return nullptr;
  }
  ShellResult<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    journal.add("emit " + std::string(event) + " " + payload.dump());
    return ok();
  }
  ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    job();
    return ok();
  }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}
};

// The lookup owns a copy of the map, so it can outlive the argument. A name that is not in the map
// is unset, while one mapped to an empty string is set.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// An empty WAYLAND_DISPLAY still means Wayland, because it only has to be set. "GNOME: HyprLand "
// is split at the colon, trimmed and lower-cased, which leaves "hyprland" as a match. Names are
// compared whole, so "swayfx" is not "sway", and the session type is compared with its case, so
// "Wayland" does not count.
TEST(FrameRules, DecorationsVariableAndTilingWayland) {
  const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
      {{}, false},
      {{{"ORVANE_DECORATIONS", " 0 \n"}}, true},
      {{{"ORVANE_DECORATIONS", "00"}}, false},
      {{{"ORVANE_DECORATIONS", "false"}}, false},
      {{{"ORVANE_DECORATIONS", ""}}, false},
      // The variable alone decides, even on a tiling compositor.
      {{{"ORVANE_DECORATIONS", "1"}, {"SWAYSOCK", "/x"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"WAYLAND_DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "GNOME: HyprLand "}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, false},
      {{{"XDG_SESSION_TYPE", "Wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}}, false},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "river"}}, true},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"NIRI_SOCKET", ""}}, true},
      {{{"XDG_SESSION_TYPE", "x11"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, false},
      {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "swayfx"}}, false},
      {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "kde:dwl"}}, true},
      // White space beyond ASCII is trimmed too: no-break, ideographic and em spaces.
      {{{"ORVANE_DECORATIONS", "\u00a00\u3000"}}, true},
      {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "GNOME:\u2003sway\u00a0"}}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(should_remove_frame(env_of(cases[i].first)), cases[i].second) << "case " << i;
  }
}

// The process's own environment, where a value need not be UTF-8: a variable that only has to be
// set counts whatever its bytes, and one that is read as text and is not UTF-8 counts as absent.
TEST(FrameRules, TheProcessEnvironmentWithValuesThatAreNotText) {
  // These are the variables that should_remove_frame reads. Each has to be controlled, or the
  // desktop on which the test runs would change the answers.
  const char* const names[] = {"ORVANE_DECORATIONS",          "XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
                               "HYPRLAND_INSTANCE_SIGNATURE", "SWAYSOCK",         "NIRI_SOCKET",
                               "XDG_CURRENT_DESKTOP"};
  // In the third row "0\xff" is dropped as text, so the decision falls through to SWAYSOCK and the
  // frame comes off. In the last row the bad byte discards the whole desktop list, including the
  // valid "sway" before it.
  const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases = {
      {{{"WAYLAND_DISPLAY", "\xff"}, {"XDG_CURRENT_DESKTOP", "sway"}}, true},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"NIRI_SOCKET", "\xfe\xff"}}, true},
      {{{"ORVANE_DECORATIONS", "0\xff"}, {"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/x"}}, true},
      {{{"ORVANE_DECORATIONS", "\xff"}}, false},
      {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "sway:\xff"}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The guards live for one row and are gone before the next row makes its own.
    std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
    for (const char* name : names) {
      // A name that the row does not mention is passed as none rather than skipped, so a value
      // from outside cannot leak into the row.
      const auto it = cases[i].first.find(name);
      env.push_back(std::make_unique<test_support::ScopedEnv>(
          name, it == cases[i].first.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
    EXPECT_EQ(should_remove_frame(process_env()), cases[i].second) << "case " << i;
  }
}

TEST(ShowMainWindow, RequestsInOrderThenTellsThePage) {
  Journal journal;
  FakeApp app(journal);
  show_main_window(app);
  EXPECT_TRUE(journal.snapshot().empty());  // no window yet: no request, no event
  app.main = std::make_shared<FakeWindow>(journal, WorkArea{0, 0, 10, 10}, WorkArea{0, 0, 100, 100});
  app.main->refuse = true;  // refused requests do not stop the next ones
  show_main_window(app);
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"unminimize", "show", "focus", "emit app:shown null"}));

  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  auto shared = std::make_shared<FakeApp>(journal);
  // The same refusing window is used again: the job has to acknowledge even when its requests
  // fail.
  shared->main = app.main;
  auto job = show_main_window_and_ack(shared, promise);
  job();
  // The job ran on this thread, so the promise is already fulfilled and a wait of zero is enough.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  job();  // a second run acknowledges nothing and does not fail
}

// A shell whose main thread refuses work, or keeps it queued, or drops it unrun.
class StuckApp : public FakeApp {
 public:
  // Refuse returns an error from the post itself. Keep leaves the promise alive but unfulfilled,
  // so the waiter runs into its limit. Drop destroys the job, which breaks the promise and ends
  // the wait early.
  enum class Mode { Refuse, Keep, Drop };
  StuckApp(Journal& j, Mode m) : FakeApp(j), mode(m) {}
  Mode mode;
  std::vector<std::function<void()>> kept;
  ShellResult<void> post_to_main_thread(std::function<void()> job) override {
    if (mode == Mode::Refuse) return base::unexpected(ShellError{"olay döngüsü bitti"});
    if (mode == Mode::Keep) kept.push_back(std::move(job));
    return ok();
  }
};

TEST(BringMainWindowForward, ShowsThroughTheMainThreadAndLogsWhatWentWrong) {
  auto& capture = orvane::testing::LogCapture::install();
  // Filters by level and target, so lines logged elsewhere do not disturb the comparison. It reads
  // the capture anew at each call.
  const auto debug_lines = [&] {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
      if (e.level == logging::Level::Debug && e.target == "orvane_desktop_lib::auth") out.push_back(e.message);
    }
    return out;
  };
  Journal journal;
  auto running = std::make_shared<FakeApp>(journal);
  running->main = std::make_shared<FakeWindow>(journal, WorkArea{0, 0, 10, 10}, WorkArea{0, 0, 100, 100});
  capture.clear();
  // The job runs inside the post, so none of the default two seconds is spent here.
  EXPECT_TRUE(bring_main_window_forward(running, "orvane_desktop_lib::auth"));
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"unminimize", "show", "focus", "emit app:shown null"}));
  EXPECT_TRUE(debug_lines().empty());

  // A late job and a dropped one give the same line, since both count as a missing
  // acknowledgement. Only a refused post has a line of its own.
  const struct {
    StuckApp::Mode mode;
    const char* line;
  } cases[] = {{StuckApp::Mode::Refuse, "pencere öne alınamadı"},
               {StuckApp::Mode::Keep, "pencere gösterme onayı gelmedi"},
               {StuckApp::Mode::Drop, "pencere gösterme onayı gelmedi"}};
  for (const auto& c : cases) {
    capture.clear();
    auto stuck = std::make_shared<StuckApp>(journal, c.mode);
    // Only the Keep case waits this limit out, so it is kept short.
    EXPECT_FALSE(bring_main_window_forward(stuck, "orvane_desktop_lib::auth", std::chrono::milliseconds(1)));
    // Comparing the whole list also proves that each failure logs one line and no more.
    EXPECT_EQ(debug_lines(), (std::vector<std::string>{c.line}));
    stuck->kept.clear();  // a kept job holds the handle that holds it
  }
}

// A complete set of callbacks that write to one journal, so a test can compare the order of the
// whole step. The callbacks hold this object's address, so it has to stay in place while they can
// still be called.
struct SetupRun {
  Journal journal;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(journal);
  MainWindowSetup setup;
  SetupRun(std::map<std::string, std::string> env, bool dev) {
    // Only the height is too large here: 900 against 728. Scaling the width by the same 728/900
    // gives 933.46, hence the 933x728 that the tests expect.
    app->main = std::make_shared<FakeWindow>(journal, WorkArea{0, 0, 1154, 900}, WorkArea{0, 0, 1366, 728});
    setup.version = "0.1.84";
    setup.dev_api = dev;
    setup.elapsed_ms = [] { return std::uint64_t{12}; };
    setup.announce_startup = [](shell::AppHandle& a) {
      (void)a.emit("app:startup", nlohmann::json{{"ready", true}, {"steps", nlohmann::json::array()}});
    };
    setup.env = env_of(std::move(env));
    setup.keep_app_handle = [this](const auto&) { journal.add("keep handle"); };
    setup.install_session_end_hook = [this](shell::Window&) { journal.add("session hook"); };
    // This and the other callbacks can be replaced by a test before the step runs.
    setup.create_stream_manager = [this](const auto&) {
      journal.add("stream manager");
      return ok();
    };
    setup.start_show_listener = [this](const auto&, auto) { journal.add("show listener"); };
    setup.setup_tray = [this](const auto&, std::optional<std::string> badge) {
      // "-" marks a tray that was set up without a badge, which differs from no tray entry at all.
      journal.add("tray " + badge.value_or("-"));
    };
  }
  std::vector<std::string> run_and_wait_announcement() {
    // The setup is passed as a copy, so its callbacks remain here after the step has moved the
    // announcement into a thread.
    auto result = setup_main_window(app, setup);
    // The announcement comes from a detached thread, so the journal may be incomplete when the
    // step returns. Waiting for that entry also keeps the thread from writing to a journal whose
    // test has ended.
    EXPECT_TRUE(result.has_value());
    (void)test_support::wait_until([&] { return journal.has("emit app:startup"); }, std::chrono::seconds(20),
                                   std::chrono::milliseconds(2));
    return journal.snapshot();
  }
};

// Compares the complete journal, so an extra, missing or reordered step fails. There is no title
// entry because this is not a development build.
TEST(SetupMainWindow, ReleaseBuildWithFrameFitsTheWindow) {
  SetupRun run({}, false);
  EXPECT_EQ(run.run_and_wait_announcement(),
            (std::vector<std::string>{"keep handle", "inner 933x728", "center", "session hook", "stream manager",
                                      "show listener", "tray -", "emit app:startup {\"ready\":true,\"steps\":[]}"}));
}

TEST(SetupMainWindow, DevelopmentBuildTitlesAndFramelessGivesTheBadge) {
  SetupRun kept({}, true);
  auto entries = kept.run_and_wait_announcement();
  // Entry 0 is the kept handle, so the window's own requests start at 1.
  EXPECT_EQ(entries[1], "title Orvane v0.1.84");
  EXPECT_EQ(entries[2], "inner 933x728");
  EXPECT_EQ(entries[3], "center");
  EXPECT_TRUE(kept.journal.has("tray -"));

  // The title is still set on a window that loses its frame, which puts "decorations off" at entry
  // 2.
  SetupRun frameless({{"ORVANE_DECORATIONS", "0"}}, true);
  entries = frameless.run_and_wait_announcement();
  EXPECT_EQ(entries[2], "decorations off");
  EXPECT_FALSE(frameless.journal.has("inner "));  // a frameless window is never fitted
  EXPECT_TRUE(frameless.journal.has("tray Orvane v0.1.84"));

  // Without a development title there is nothing to show as a badge, even though the frame is
  // gone.
  SetupRun release_frameless({{"ORVANE_DECORATIONS", "0"}}, false);
  release_frameless.run_and_wait_announcement();
  EXPECT_FALSE(release_frameless.journal.has("title "));
  EXPECT_TRUE(release_frameless.journal.has("tray -"));
}

TEST(SetupMainWindow, RefusedWindowRequestsDoNotStopTheStep) {
  SetupRun run({{"ORVANE_DECORATIONS", "0"}}, true);
  // Both the title and the frame request fail now. The tray still gets its badge, because that
  // follows from the decision to remove the frame and not from the window's answer.
  run.app->main->refuse = true;
  auto entries = run.run_and_wait_announcement();
  EXPECT_TRUE(run.journal.has("emit app:startup"));
  EXPECT_TRUE(run.journal.has("tray Orvane v0.1.84"));
}

TEST(SetupMainWindow, WithoutTheWindowOnlyTheWindowStepsAreSkipped) {
  SetupRun run({}, true);
  // The session end hook needs a window and is skipped with it. The badge is "-" although this is
  // a development build, because the frame was not to be removed.
  run.app->main = nullptr;
  EXPECT_EQ(run.run_and_wait_announcement(),
            (std::vector<std::string>{"keep handle", "stream manager", "show listener", "tray -",
                                      "emit app:startup {\"ready\":true,\"steps\":[]}"}));
}

TEST(SetupMainWindow, StreamManagerFailureEndsTheStepAtOnce) {
  SetupRun run({}, false);
  // This replacement writes no entry of its own; the step's result shows that it was called.
  run.setup.create_stream_manager = [&](const auto&) -> ShellResult<void> {
    return base::unexpected(ShellError{"ses aygıtı yok"});
  };
  // The announcement's closure notes when its last copy goes. With the test's own copy dropped
  // after the step, that is at once unless a thread was started for it; and such a thread either
  // still holds it or has already emitted, so no waiting is needed to see that none was.
  struct NotesItsEnd {
    explicit NotesItsEnd(Journal& j) : journal(j) {}
    ~NotesItsEnd() { journal.add("announcement dropped"); }
    Journal& journal;
  };
  auto probe = std::make_shared<NotesItsEnd>(run.journal);
  // The original announcement is wrapped, not replaced, so a thread started by mistake would still
  // emit its event and be noticed.
  run.setup.announce_startup = [probe, announce = std::move(run.setup.announce_startup)](shell::AppHandle& a) {
    announce(a);
  };
  // From here on only the closure in run.setup keeps the probe alive.
  probe.reset();
  // The step works on a copy of the setup, and that copy is gone when the call returns.
  auto result = setup_main_window(run.app, run.setup);
  // The next line reads the error, which exists only in a failed result, so the test has to stop
  // here otherwise.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "ses aygıtı yok");
  // Drops the last copy held by the test. If no thread has one, the probe ends on this line and
  // the entry is there for the check below.
  run.setup.announce_startup = nullptr;
  EXPECT_TRUE(run.journal.has("announcement dropped"));
  EXPECT_FALSE(run.journal.has("show listener"));
  EXPECT_FALSE(run.journal.has("tray"));
  EXPECT_FALSE(run.journal.has("emit app:startup"));
}

// Takes the callback that the step hands to the listener and calls it as the listener would for a
// signal.
TEST(SetupMainWindow, ShowListenerBringsTheWindowForwardThroughTheMainThread) {
  SetupRun run({}, false);
  MainWindowSetup::ShowWindow show;
  run.setup.start_show_listener = [&](const auto&, auto fn) { show = fn; };
  run.run_and_wait_announcement();
  // Calling an empty std::function throws, so the test stops here if the step never passed one.
  ASSERT_TRUE(show);
  EXPECT_TRUE(show(run.app));
  auto entries = run.journal.snapshot();
  // The set-up entries come first, so only the last four belong to this call.
  EXPECT_EQ(std::vector<std::string>(entries.end() - 4, entries.end()),
            (std::vector<std::string>{"unminimize", "show", "focus", "emit app:shown null"}));
  // A main thread that does not run the job in time has not brought the window forward.
  Journal journal;
  auto stuck = std::make_shared<StuckApp>(journal, StuckApp::Mode::Drop);
  // The dropped job breaks its promise, so this answers at once instead of waiting for the default
  // limit.
  EXPECT_FALSE(show(stuck));
}

}  // namespace
}  // namespace orvane::window_setup
