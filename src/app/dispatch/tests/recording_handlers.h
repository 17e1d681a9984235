/*
 * Fakes of the dispatcher's command interfaces that share one Recorder, so calls to different
 * interfaces land in one list in the order they were recorded. A command that answers directly
 * leaves one entry through note. A begin_ command leaves one when called and, if it hands back
 * deferred work, a second "work" entry once that work runs. Tests read the list with calls() and
 * can steer the fakes by holding a command, by naming work that must throw, or by passing certain
 * argument values.
 */
#pragma once
// Command bodies that record each call (with its arguments and whether it ran on the main thread or
// on the blocking pool) and answer fixed values, so dispatcher tests can see where a command went.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dispatch/handlers.h"

namespace orvane::dispatch::testing {

using nlohmann::json;

// Linux limits a thread name to 15 characters and a terminator, so the buffer is large enough. It
// starts zeroed, so a failed call gives an empty name.
inline std::string thread_name() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// An absent value is recorded as JSON null, so the key is still in the entry and a test can tell
// "not given" from an empty string.
inline json opt(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
inline json opt(const std::optional<bool>& v) {
  return v ? json(*v) : json(nullptr);
}
// Takes the other optional types; for strings and bools overload resolution prefers the plain
// functions above.
template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The mutex guards calls_ and held_, because entries come from the main thread and from pool
// threads while the test reads them.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<shell::AppHandle> app) : app_(std::move(app)) {}

  // Must be called on the thread that runs the command body, since the thread facts are taken from
  // the caller. The call has to be a JSON object: {"call": "phase"} is stored with "main" and
  // "thread" added.
  void note(json call) {
    call["main"] = app_->on_main_thread();
    call["thread"] = thread_name();
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Runs inside blocking work: notes the pool thread's name.
  void note_work(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(json{{"work", name}, {"thread", thread_name()}});
    // The entry is stored before the throw, so a test can see that the work ran and then failed.
    // The lock is released as the exception leaves.
    if (throw_in_work.count(name)) throw std::runtime_error("iş bozuldu");
  }
  // Returns a copy made under the lock, so the test can walk through it while other threads go on
  // recording.
  std::vector<json> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Bodies of a held command wait in wait_if_held until release (30 s at most), as slow work does.
  void hold(const std::string& call) {
    std::lock_guard lock(mutex_);
    // Having the key in the map is what marks a command as held; the number counts the bodies that
    // arrived. Holding the same command again sets the count back to 0.
    held_[call] = 0;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Lets go of every held command, not just one. From here on waiting() gives 0, even if the
      // bodies have not woken yet.
      held_.clear();
    }
    // Notified after the lock is dropped, so the woken bodies do not run straight into a mutex
    // that is still taken.
    released_.notify_all();
  }
  void wait_if_held(const std::string& call) {
    std::unique_lock lock(mutex_);
    auto it = held_.find(call);
    if (it == held_.end()) return;
    // The lock is kept from this count until the wait gives it up, so a test that sees waiting()
    // reach 1 knows the body is already in the wait and a release will wake it.
    ++it->second;
    // The predicate looks at the map again after each wake-up, so a spurious one does not end the
    // hold. The mutex is free during the wait, and other commands can still record.
    released_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_.count(call); });
  }
  // How many bodies of the held command are waiting now (they have not answered).
  int waiting(const std::string& call) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(call);
    // 0 can mean that the command is not held or that it is held and no body has arrived.
    return it == held_.end() ? 0 : it->second;
  }

  // Names of work that note_work makes fail, such as "session_get". It is read under the mutex but
  // filled directly by the test, so fill it before any work starts.
  std::set<std::string> throw_in_work;

 private:
  std::shared_ptr<shell::AppHandle> app_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<json> calls_;
  std::map<std::string, int> held_;
};

class RecordingApp : public AppCommands {
 public:
  explicit RecordingApp(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void start_shutdown(const CallContext&) override { r_->note({{"call", "start_shutdown"}}); }
  std::string api_base() override {
    r_->note({{"call", "api_base"}});
    return "https://api.orvane.example";
  }
  CommandResult<void> apply_bootstrap(const Bootstrap& b) override {
    r_->note({{"call", "apply_bootstrap"}, {"apiBaseUrl", b.api_base_url}});
    // The address "bad" selects the failing answer. The call is recorded first, so it shows up in
    // either case.
    if (b.api_base_url == "bad") return base::unexpected("bootstrap API adresi geçersiz");
    return {};
  }
  nlohmann::ordered_json startup_status(const CallContext&) override {
    r_->note({{"call", "startup_status"}});
    return nlohmann::ordered_json{{"steps", nlohmann::ordered_json::array()}, {"ready", true}};
  }

 private:
  std::shared_ptr<Recorder> r_;
};

class RecordingStream : public StreamCommands {
 public:
  explicit RecordingStream(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  BlockingWork<void> begin_start(const CallContext&, StreamTarget t) override {
    r_->note({{"call", "begin_start"},
              {"host", t.host},
              {"port", opt(t.port)},
              {"width", opt(t.width)},
              {"identityKey", opt(t.identity_key)}});
    // The host "busy" is refused on the spot: the answer is ready without deferred work, so no
    // "stream_start" entry follows.
    if (t.host == "busy") return BlockingWork<void>::now(base::unexpected("başka bir işlem sürüyor"));
    // The work captures its own share of the recorder instead of this, so it can still record if
    // the handler object is gone by the time it runs.
    auto r = r_;
    return BlockingWork<void>::later([r]() -> CommandResult<void> {
      r->note_work("stream_start");
      return {};
    });
  }
  BlockingWork<void> begin_stop(const CallContext&, bool end_session, std::optional<std::string> host) override {
    r_->note({{"call", "begin_stop"}, {"endSession", end_session}, {"host", opt(host)}});
    auto r = r_;
    return BlockingWork<void>::later([r]() -> CommandResult<void> {
      r->note_work("stream_stop");
      return {};
    });
  }
  CommandResult<nlohmann::ordered_json> phase(const CallContext&) override {
    r_->note({{"call", "phase"}});
    return nlohmann::ordered_json{{"phase", "live"}};
  }
  CommandResult<nlohmann::ordered_json> metrics(const CallContext&) override {
    r_->note({{"call", "metrics"}});
    return nlohmann::ordered_json{{"duration_ms", 0}, {"codec", "h264"}};
  }
  CommandResult<void> forget_session(const CallContext&, const std::string& host) override {
    r_->note({{"call", "forget_session"}, {"host", host}});
    return {};
  }
  CommandResult<void> forget_host(const CallContext&, const std::string& host,
                                  const std::optional<std::string>& key) override {
    r_->note({{"call", "forget_host"}, {"host", host}, {"identityKey", opt(key)}});
    // Fails for whatever host it is given, which lets a test follow a handler's error text back to
    // the caller.
    return base::unexpected("kimlik dosyası bozuk: x");
  }
  CommandResult<void> set_audio(const CallContext&, double volume, bool muted) override {
    r_->note({{"call", "set_audio"}, {"volume", volume}, {"muted", muted}});
    return {};
  }
  CommandResult<std::string> host_audio(const CallContext&) override {
    r_->note({{"call", "host_audio"}});
    return "absent";
  }

 private:
  std::shared_ptr<Recorder> r_;
};

class RecordingPresentation : public PresentationCommands {
 public:
  explicit RecordingPresentation(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  CommandResult<void> place_surface(const CallContext&, const SurfaceRect& rect, bool visible) override {
    r_->note({{"call", "place_surface"}, {"rect", {rect.x, rect.y, rect.width, rect.height}}, {"visible", visible}});
    return {};
  }
  CommandResult<void> hide_surface(const CallContext&, const std::optional<std::string>& reason,
                                   std::optional<bool> covered) override {
    r_->note({{"call", "hide_surface"}, {"reason", opt(reason)}, {"covered", opt(covered)}});
    return {};
  }
  CommandResult<bool> set_fullscreen(const CallContext&, bool active) override {
    r_->note({{"call", "set_fullscreen"}, {"active", active}});
    // False even when active is true, so a test that passes true can tell the handler's answer
    // from an echo of its argument.
    return false;
  }
  CommandResult<bool> hold_fullscreen(const CallContext&) override {
    r_->note({{"call", "hold_fullscreen"}});
    return true;
  }
  CommandResult<void> set_overlay(const CallContext&, std::optional<Overlay> o) override {
    json call{{"call", "set_overlay"}};
    // The key is added just when there is an overlay, so its absence records a clear. Pixels are
    // noted by byte count: a 1 x 1 overlay with 4 bytes becomes [1, 1, dismissable, 4].
    if (o) call["overlay"] = {o->width, o->height, o->dismissable, o->pixels.size()};
    r_->note(call);
    return {};
  }
  CommandResult<void> set_input_scope(const CallContext&, const std::string& scope) override {
    r_->note({{"call", "set_input_scope"}, {"scope", scope}});
    return {};
  }
  void replace_surface_on_window_event(const CallContext&) override { r_->note({{"call", "replace_surface"}}); }

 private:
  std::shared_ptr<Recorder> r_;
};

class RecordingReports : public ReportCommands {
 public:
  explicit RecordingReports(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  CommandResult<void> log_client_line(const std::string& level, const std::string& message) override {
    r_->note({{"call", "log_client_line"}, {"level", level}, {"message", message}});
    return {};
  }
  CommandResult<nlohmann::ordered_json> log_bundle() override {
    r_->note({{"call", "log_bundle"}});
    return nlohmann::ordered_json{{"content", "x"}};
  }
  CommandResult<std::string> client_install_id() override {
    r_->note({{"call", "client_install_id"}});
    return "0123456789abcdef0123456789abcdef";
  }
  CommandResult<nlohmann::ordered_json> pending_client_reports() override {
    r_->note({{"call", "pending_client_reports"}});
    return nlohmann::ordered_json{
        {"installId", "0123456789abcdef0123456789abcdef"}, {"platform", "linux"}, {"reports", {{{"id", "r1"}}}}};
  }
  CommandResult<void> ack_client_reports(const std::vector<std::string>& ids) override {
    r_->note({{"call", "ack_client_reports"}, {"ids", ids}});
    return {};
  }

 private:
  std::shared_ptr<Recorder> r_;
};

// Implements two interfaces in one object, so the same instance can be passed for both and its
// calls share a recorder.
class RecordingDesktop : public DesktopCommands, public TrayUpdateCommands {
 public:
  explicit RecordingDesktop(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  CommandResult<void> tray_sync(const CallContext&, std::vector<TrayLease> leases, TrayLabels labels) override {
    // Starts as an array so that an empty lease list is recorded as [] and not as null. Each lease
    // becomes a [machine_id, label] pair.
    json l = json::array();
    for (const auto& lease : leases) l.push_back({lease.machine_id, lease.label});
    r_->note({{"call", "tray_sync"}, {"leases", l}, {"tooltip", labels.tooltip}, {"empty", opt(labels.empty)}});
    return {};
  }
  CommandResult<bool> tray_active(const CallContext&) override {
    r_->note({{"call", "tray_active"}});
    return true;
  }
  CommandResult<void> tray_quit_ack(const CallContext&) override {
    r_->note({{"call", "tray_quit_ack"}});
    return {};
  }
  CommandResult<nlohmann::ordered_json> update_check(const CallContext&) override {
    r_->note({{"call", "update_check"}});
    // Recorded before the wait, so a test sees the call while its answer is still outstanding.
    // This blocks the thread that runs the body. No other body here asks for a hold, so holding
    // another command needs the same call added there.
    r_->wait_if_held("update_check");
    return nullptr;
  }
  BlockingWork<void> begin_update_install(const CallContext&) override {
    r_->note({{"call", "begin_update_install"}});
    return work<void>("update_install", CommandResult<void>{});
  }
  BlockingWork<std::optional<std::string>> begin_session_get(const CallContext&) override {
    r_->note({{"call", "begin_session_get"}});
    return work<std::optional<std::string>>("session_get",
                                            CommandResult<std::optional<std::string>>(std::string("oturum")));
  }
  BlockingWork<void> begin_session_set(const CallContext&, std::string value) override {
    r_->note({{"call", "begin_session_set"}, {"value", value}});
    return work<void>("session_set", CommandResult<void>{});
  }
  BlockingWork<void> begin_session_clear(const CallContext&) override {
    r_->note({{"call", "begin_session_clear"}});
    return work<void>("session_clear", CommandResult<void>{});
  }
  BlockingWork<bool> begin_oauth_open(const CallContext&, std::string url) override {
    r_->note({{"call", "begin_oauth_open"}, {"authUrl", url}});
    return work<bool>("oauth_open", CommandResult<bool>(true));
  }
  BlockingWork<void> begin_oauth_finish(const CallContext&, std::optional<std::string> title) override {
    r_->note({{"call", "begin_oauth_finish"}, {"windowTitle", opt(title)}});
    return work<void>("oauth_finish", CommandResult<void>{});
  }
  CommandResult<std::uint16_t> oauth_confirm_listen(const CallContext&) override {
    r_->note({{"call", "oauth_confirm_listen"}});
    // A fixed answer; no socket is opened.
    return 43210;
  }
  CommandResult<void> oauth_confirm_expect(const CallContext&, const std::string& state) override {
    r_->note({{"call", "oauth_confirm_expect"}, {"state", state}});
    return {};
  }
  CommandResult<std::optional<std::string>> oauth_confirm_take(const CallContext&, const std::string& state) override {
    r_->note({{"call", "oauth_confirm_take"}, {"state", state}});
    // The state "s1" has a code waiting. Any other state gives an empty optional, which is a
    // success without a code and not an error.
    if (state == "s1") return std::string("kod");
    return std::nullopt;
  }
  CommandResult<void> oauth_confirm_stop(const CallContext&) override {
    r_->note({{"call", "oauth_confirm_stop"}});
    return {};
  }
  CommandResult<void> payment_tls_prepare(const CallContext&) override {
    r_->note({{"call", "payment_tls_prepare"}});
    return {};
  }
  BlockingWork<void> begin_open_payment_page(const CallContext&, std::string url) override {
    r_->note({{"call", "begin_open_payment_page"}, {"url", url}});
    return work<void>("open_payment_page", CommandResult<void>{});
  }
  CommandResult<nlohmann::ordered_json> display_monitors(const CallContext&) override {
    r_->note({{"call", "display_monitors"}});
    return nlohmann::ordered_json::array({{{"width", 1920}, {"height", 1080}, {"refreshHz", 60}}});
  }

 private:
  // Builds deferred work that records its name and then gives the prepared answer. If the name is
  // in throw_in_work, note_work throws and the answer is never returned, so the name passed here
  // must be the one tests use there.
  template <typename T>
  BlockingWork<T> work(std::string name, CommandResult<T> answer) {
    auto r = r_;
    return BlockingWork<T>::later([r, name, answer] {
      r->note_work(name);
      return answer;
    });
  }
  std::shared_ptr<Recorder> r_;
};

}  // namespace orvane::dispatch::testing
