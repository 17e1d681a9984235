#include "app/dispatch/dispatcher.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "app/dispatch/answer_once.h"
#include "app/dispatch/arguments.h"
#include "app/dispatch/log.h"
#include "app/dispatch/overlay_request.h"
#include "app/dispatch/process_values.h"

namespace orvane::dispatch {

namespace {

using nlohmann::json;

Answer value(nlohmann::ordered_json v) {
  return Answer{true, std::move(v), {}};
}
Answer failure(std::string text) {
  return Answer{false, nullptr, std::move(text)};
}

json to_json(bool v) {
  return v;
}
json to_json(std::uint16_t v) {
  return v;
}
json to_json(const std::string& v) {
  return v;
}
json to_json(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
// Answers whose producer fixed the order of their keys pass through as they are.
const nlohmann::ordered_json& to_json(const nlohmann::ordered_json& v) {
  return v;
}

template <typename T>
Answer from(const CommandResult<T>& result) {
  if (!result) return failure(result.error());
  return value(to_json(result.value()));
}
Answer from(const CommandResult<void>& result) {
  return result ? value(nullptr) : failure(result.error());
}

// Ends the command with the argument error when a page key cannot be read.
#define READ_ARG(name, expr)                             \
  auto name##_read = (expr);                             \
  if (!name##_read) return failure(name##_read.error()); \
  auto name = std::move(name##_read).value()

#define REQUIRE(handler, command) \
  if (!(handler)) return failure(not_available_text(command))

std::string exception_text(std::exception_ptr ex) {
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return std::string("arka plan görevi çöktü: ") + e.what();
  } catch (...) {
    return "arka plan görevi çöktü";
  }
}

// What the page receives when the blocking work of a command ends abnormally.
Answer blocking_failure(std::string_view command, const std::string& text) {
  if (command == "session_set") return failure("oturum kaydedilemedi: " + text);
  if (command == "oauth_open" || command == "open_payment_page") return failure("tarayıcı açılamadı: " + text);
  if (command == "oauth_finish") return failure("pencere geri getirilemedi: " + text);
  if (command == "update_install") return failure("kurulum görevi çalıştırılamadı: " + text);
  if (command == "session_get" || command == "session_clear") return value(nullptr);
  return failure(text);  // stream_start, stream_stop
}

}  // namespace

struct Dispatcher::Impl : std::enable_shared_from_this<Dispatcher::Impl> {
  std::shared_ptr<shell::AppHandle> app;
  std::shared_ptr<shell::ManagedState> state;
  std::shared_ptr<Runtime> runtime;
  Handlers h;

  using Sync = Answer (Impl::*)(const Invocation&, const CallContext&);
  using Async = void (Impl::*)(const Invocation&, const CallContext&, const std::shared_ptr<AnswerOnce>&);

  struct Command {
    Runs runs;
    Sync sync = nullptr;
    Async async = nullptr;
    // The first stage runs on the caller's thread, in the order the page sent the commands, before
    // invoke returns: a stop must end every start sent before it, whichever task worker would take
    // either first.
    bool in_call_order = false;
  };

  static const std::unordered_map<std::string_view, Command>& table();
  static const Command* find(std::string_view name);

  Arguments args(const Invocation& call) const { return Arguments(call.command, call.args, call.raw.has_value()); }

  // Hands the work of a task + blocking command to the blocking pool and answers when it ends.
  template <typename T>
  void run_blocking(std::string_view command, BlockingWork<T> staged, const std::shared_ptr<AnswerOnce>& answer) {
    if (staged.immediate) {
      answer->send(from(*staged.immediate));
      return;
    }
    if (!staged.work) {
      answer->send(failure(not_available_text(command)));
      return;
    }
    auto work = std::move(staged.work);
    std::string name(command);
    try {
      runtime->spawn_blocking([work = std::move(work), answer, name] {
        try {
          answer->send(from(work()));
        } catch (...) {
          answer->send(blocking_failure(name, exception_text(std::current_exception())));
        }
      });
    } catch (...) {
      answer->send(blocking_failure(name, exception_text(std::current_exception())));
    }
  }

  // Synchronous commands.
  Answer app_exit(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.app, "app_exit");
    log::info("orvane_desktop_lib", "uygulama kapatılıyor (arayüz isteği)");
    h.app->start_shutdown(ctx);
    return value(nullptr);
  }
  Answer app_config(const Invocation&, const CallContext&) {
    REQUIRE(h.app, "app_config");
    return value(json{{"apiBaseUrl", h.app->api_base()}});
  }
  Answer bootstrap_apply(const Invocation& call, const CallContext&) {
    READ_ARG(bootstrap, args(call).bootstrap("bootstrap"));
    REQUIRE(h.app, "bootstrap_apply");
    return from(h.app->apply_bootstrap(bootstrap));
  }
  Answer startup_status(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.app, "startup_status");
    return value(h.app->startup_status(ctx));
  }
  Answer log_client_line(const Invocation& call, const CallContext&) {
    auto a = args(call);
    READ_ARG(level, a.text("level"));
    READ_ARG(message, a.text("message"));
    REQUIRE(h.reports, "log_client_line");
    return from(h.reports->log_client_line(level, message));
  }
  Answer log_bundle(const Invocation&, const CallContext&) {
    REQUIRE(h.reports, "log_bundle");
    return from(h.reports->log_bundle());
  }
  Answer client_install_id(const Invocation&, const CallContext&) {
    REQUIRE(h.reports, "client_install_id");
    return from(h.reports->client_install_id());
  }
  Answer pending_client_reports(const Invocation&, const CallContext&) {
    REQUIRE(h.reports, "pending_client_reports");
    return from(h.reports->pending_client_reports());
  }
  Answer ack_client_reports(const Invocation& call, const CallContext&) {
    READ_ARG(ids, args(call).texts("ids"));
    REQUIRE(h.reports, "ack_client_reports");
    return from(h.reports->ack_client_reports(ids));
  }
  Answer tray_sync(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    READ_ARG(leases, a.tray_leases("leases"));
    READ_ARG(labels, a.tray_labels("labels"));
    REQUIRE(h.tray_update, "tray_sync");
    return from(h.tray_update->tray_sync(ctx, std::move(leases), std::move(labels)));
  }
  Answer tray_active(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.tray_update, "tray_active");
    return from(h.tray_update->tray_active(ctx));
  }
  Answer tray_quit_ack(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.tray_update, "tray_quit_ack");
    return from(h.tray_update->tray_quit_ack(ctx));
  }
  Answer oauth_confirm_listen(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.desktop, "oauth_confirm_listen");
    return from(h.desktop->oauth_confirm_listen(ctx));
  }
  Answer oauth_confirm_expect(const Invocation& call, const CallContext& ctx) {
    READ_ARG(state_text, args(call).text("state"));
    REQUIRE(h.desktop, "oauth_confirm_expect");
    return from(h.desktop->oauth_confirm_expect(ctx, state_text));
  }
  Answer oauth_confirm_take(const Invocation& call, const CallContext& ctx) {
    READ_ARG(state_text, args(call).text("state"));
    REQUIRE(h.desktop, "oauth_confirm_take");
    return from(h.desktop->oauth_confirm_take(ctx, state_text));
  }
  Answer oauth_confirm_stop(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.desktop, "oauth_confirm_stop");
    return from(h.desktop->oauth_confirm_stop(ctx));
  }
  Answer stream_phase(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.stream, "stream_phase");
    return from(h.stream->phase(ctx));
  }
  Answer stream_metrics(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.stream, "stream_metrics");
    return from(h.stream->metrics(ctx));
  }
  Answer stream_forget_session(const Invocation& call, const CallContext& ctx) {
    READ_ARG(host, args(call).text("host"));
    REQUIRE(h.stream, "stream_forget_session");
    return from(h.stream->forget_session(ctx, host));
  }
  Answer stream_forget_host(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    READ_ARG(host, a.text("host"));
    READ_ARG(identity_key, a.optional_text("identityKey"));
    REQUIRE(h.stream, "stream_forget_host");
    return from(h.stream->forget_host(ctx, host, identity_key));
  }
  Answer stream_set_audio(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    READ_ARG(volume, a.number("volume"));
    READ_ARG(muted, a.boolean("muted"));
    REQUIRE(h.stream, "stream_set_audio");
    return from(h.stream->set_audio(ctx, volume, muted));
  }
  Answer stream_host_audio(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.stream, "stream_host_audio");
    return from(h.stream->host_audio(ctx));
  }
  Answer stream_prepare_surface(const Invocation& call, const CallContext& ctx) {
    READ_ARG(rect, args(call).surface_rect("rect"));
    REQUIRE(h.presentation, "stream_prepare_surface");
    return from(h.presentation->place_surface(ctx, rect, false));
  }
  Answer stream_set_surface(const Invocation& call, const CallContext& ctx) {
    READ_ARG(rect, args(call).surface_rect("rect"));
    REQUIRE(h.presentation, "stream_set_surface");
    return from(h.presentation->place_surface(ctx, rect, true));
  }
  Answer stream_hide_surface(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    READ_ARG(reason, a.optional_text("reason"));
    READ_ARG(covered, a.optional_boolean("covered"));
    REQUIRE(h.presentation, "stream_hide_surface");
    return from(h.presentation->hide_surface(ctx, reason, covered));
  }
  Answer stream_set_fullscreen(const Invocation& call, const CallContext& ctx) {
    READ_ARG(active, args(call).boolean("active"));
    REQUIRE(h.presentation, "stream_set_fullscreen");
    return from(h.presentation->set_fullscreen(ctx, active));
  }
  Answer stream_hold_fullscreen(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.presentation, "stream_hold_fullscreen");
    return from(h.presentation->hold_fullscreen(ctx));
  }
  Answer stream_set_overlay(const Invocation& call, const CallContext& ctx) {
    static const overlay_request::Headers kNoHeaders;
    const auto& headers = call.raw ? call.raw->headers : kNoHeaders;
    auto overlay = overlay_request::read(headers, call.raw ? &call.raw->bytes : nullptr);
    if (!overlay) return failure(overlay.error());
    REQUIRE(h.presentation, "stream_set_overlay");
    return from(h.presentation->set_overlay(ctx, std::move(overlay).value()));
  }
  Answer stream_clear_overlay(const Invocation&, const CallContext& ctx) {
    REQUIRE(h.presentation, "stream_clear_overlay");
    return from(h.presentation->set_overlay(ctx, std::nullopt));
  }
  Answer stream_set_input_scope(const Invocation& call, const CallContext& ctx) {
    READ_ARG(scope, args(call).text("scope"));
    REQUIRE(h.presentation, "stream_set_input_scope");
    return from(h.presentation->set_input_scope(ctx, scope));
  }
  Answer stream_set_vsync(const Invocation& call, const CallContext&) {
    READ_ARG(enabled, args(call).boolean("enabled"));
    VSYNC_ENABLED.store(enabled, std::memory_order_relaxed);
    return value(nullptr);
  }
  Answer stream_set_lease_switch(const Invocation& call, const CallContext&) {
    READ_ARG(count, args(call).count("count"));
    LEASE_SWITCH_COUNT.store(count, std::memory_order_relaxed);
    return value(nullptr);
  }

  // Asynchronous commands: these run on a task worker.
#define ASYNC_FAIL(expr) \
  do {                   \
    answer->send(expr);  \
    return;              \
  } while (0)
#define ASYNC_READ(name, expr)                                \
  auto name##_read = (expr);                                  \
  if (!name##_read) ASYNC_FAIL(failure(name##_read.error())); \
  auto name = std::move(name##_read).value()
#define ASYNC_REQUIRE(handler, command) \
  if (!(handler)) ASYNC_FAIL(failure(not_available_text(command)))

  using AnswerPtr = std::shared_ptr<AnswerOnce>;

  void update_check(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.tray_update, "update_check");
    answer->send(from(h.tray_update->update_check(ctx)));
  }
  void update_install(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.tray_update, "update_install");
    run_blocking("update_install", h.tray_update->begin_update_install(ctx), answer);
  }
  void session_get(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.desktop, "session_get");
    run_blocking("session_get", h.desktop->begin_session_get(ctx), answer);
  }
  void session_set(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_READ(text, args(call).text("value"));
    ASYNC_REQUIRE(h.desktop, "session_set");
    run_blocking("session_set", h.desktop->begin_session_set(ctx, std::move(text)), answer);
  }
  void session_clear(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.desktop, "session_clear");
    run_blocking("session_clear", h.desktop->begin_session_clear(ctx), answer);
  }
  void oauth_open(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_READ(auth_url, args(call).text("authUrl"));
    ASYNC_REQUIRE(h.desktop, "oauth_open");
    run_blocking("oauth_open", h.desktop->begin_oauth_open(ctx, std::move(auth_url)), answer);
  }
  void oauth_finish(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_READ(title, args(call).optional_text("windowTitle"));
    ASYNC_REQUIRE(h.desktop, "oauth_finish");
    run_blocking("oauth_finish", h.desktop->begin_oauth_finish(ctx, std::move(title)), answer);
  }
  void payment_tls_prepare(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.desktop, "payment_tls_prepare");
    answer->send(from(h.desktop->payment_tls_prepare(ctx)));
  }
  void open_payment_page(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_READ(url, args(call).text("url"));
    ASYNC_REQUIRE(h.desktop, "open_payment_page");
    run_blocking("open_payment_page", h.desktop->begin_open_payment_page(ctx, std::move(url)), answer);
  }
  void display_monitors(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_REQUIRE(h.desktop, "display_monitors");
    answer->send(from(h.desktop->display_monitors(ctx)));
  }
  void stream_start(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    ASYNC_READ(target, args(call).stream_target("target"));
    ASYNC_REQUIRE(h.stream, "stream_start");
    run_blocking("stream_start", h.stream->begin_start(ctx, std::move(target)), answer);
  }
  void stream_stop(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto a = args(call);
    ASYNC_READ(end_session, a.optional_boolean("endSession"));
    ASYNC_READ(host, a.optional_text("host"));
    ASYNC_REQUIRE(h.stream, "stream_stop");
    run_blocking("stream_stop", h.stream->begin_stop(ctx, end_session.value_or(false), std::move(host)), answer);
  }
};

const std::unordered_map<std::string_view, Dispatcher::Impl::Command>& Dispatcher::Impl::table() {
  using I = Dispatcher::Impl;
  static const std::unordered_map<std::string_view, Command> commands = {
      {"app_exit", {Runs::Main, &I::app_exit}},
      {"app_config", {Runs::Main, &I::app_config}},
      {"bootstrap_apply", {Runs::Main, &I::bootstrap_apply}},
      {"startup_status", {Runs::Main, &I::startup_status}},
      {"log_client_line", {Runs::Main, &I::log_client_line}},
      {"log_bundle", {Runs::Main, &I::log_bundle}},
      {"client_install_id", {Runs::Main, &I::client_install_id}},
      {"pending_client_reports", {Runs::Main, &I::pending_client_reports}},
      {"ack_client_reports", {Runs::Main, &I::ack_client_reports}},
      {"tray_sync", {Runs::Main, &I::tray_sync}},
      {"tray_active", {Runs::Main, &I::tray_active}},
      {"tray_quit_ack", {Runs::Main, &I::tray_quit_ack}},
      {"update_check", {Runs::Task, nullptr, &I::update_check}},
      {"update_install", {Runs::TaskBlocking, nullptr, &I::update_install}},
      {"session_get", {Runs::TaskBlocking, nullptr, &I::session_get}},
      {"session_set", {Runs::TaskBlocking, nullptr, &I::session_set}},
      {"session_clear", {Runs::TaskBlocking, nullptr, &I::session_clear}},
      {"oauth_open", {Runs::TaskBlocking, nullptr, &I::oauth_open}},
      {"oauth_finish", {Runs::TaskBlocking, nullptr, &I::oauth_finish}},
      {"oauth_confirm_listen", {Runs::Main, &I::oauth_confirm_listen}},
      {"oauth_confirm_expect", {Runs::Main, &I::oauth_confirm_expect}},
      {"oauth_confirm_take", {Runs::Main, &I::oauth_confirm_take}},
      {"oauth_confirm_stop", {Runs::Main, &I::oauth_confirm_stop}},
      {"payment_tls_prepare", {Runs::Task, nullptr, &I::payment_tls_prepare}},
      {"open_payment_page", {Runs::TaskBlocking, nullptr, &I::open_payment_page}},
      {"display_monitors", {Runs::Task, nullptr, &I::display_monitors}},
      {"stream_start", {Runs::TaskBlocking, nullptr, &I::stream_start, true}},
      {"stream_stop", {Runs::TaskBlocking, nullptr, &I::stream_stop, true}},
      {"stream_phase", {Runs::Main, &I::stream_phase}},
      {"stream_metrics", {Runs::Main, &I::stream_metrics}},
      {"stream_forget_session", {Runs::Main, &I::stream_forget_session}},
      {"stream_forget_host", {Runs::Main, &I::stream_forget_host}},
      {"stream_set_audio", {Runs::Main, &I::stream_set_audio}},
      {"stream_host_audio", {Runs::Main, &I::stream_host_audio}},
      {"stream_prepare_surface", {Runs::Main, &I::stream_prepare_surface}},
      {"stream_set_surface", {Runs::Main, &I::stream_set_surface}},
      {"stream_hide_surface", {Runs::Main, &I::stream_hide_surface}},
      {"stream_set_fullscreen", {Runs::Main, &I::stream_set_fullscreen}},
      {"stream_hold_fullscreen", {Runs::Main, &I::stream_hold_fullscreen}},
      {"stream_set_overlay", {Runs::Main, &I::stream_set_overlay}},
      {"stream_clear_overlay", {Runs::Main, &I::stream_clear_overlay}},
      {"stream_set_input_scope", {Runs::Main, &I::stream_set_input_scope}},
      {"stream_set_vsync", {Runs::Main, &I::stream_set_vsync}},
      {"stream_set_lease_switch", {Runs::Main, &I::stream_set_lease_switch}},
  };
  return commands;
}

Dispatcher::Dispatcher(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<shell::ManagedState> state,
                       std::shared_ptr<Runtime> runtime, Handlers handlers)
    : impl_(std::make_shared<Impl>()) {
  impl_->app = std::move(app);
  impl_->state = state ? std::move(state) : std::make_shared<shell::ManagedState>();
  impl_->runtime = std::move(runtime);
  impl_->h = std::move(handlers);
}

const Dispatcher::Impl::Command* Dispatcher::Impl::find(std::string_view name) {
  // Every command name is 8 to 23 bytes long.
  if (name.size() < 8 || name.size() > 23) return nullptr;
  const auto& commands = table();
  auto it = commands.find(name);
  return it == commands.end() ? nullptr : &it->second;
}

bool Dispatcher::owns(std::string_view command) {
  return Impl::find(command) != nullptr;
}

std::optional<Runs> Dispatcher::runs(std::string_view command) {
  const auto* entry = Impl::find(command);
  if (!entry) return std::nullopt;
  return entry->runs;
}

const std::vector<std::string_view>& Dispatcher::command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, _] : Impl::table()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

void Dispatcher::invoke(Invocation call, Responder respond) {
  const auto* entry = Impl::find(call.command);
  if (!entry) {
    respond(failure(unknown_command_text(call.command)));
    return;
  }
  if (!call.raw) {
    if (auto refused = nesting_refusal(call.command, call.args)) {
      respond(failure(std::move(*refused)));
      return;
    }
  }
  CallContext ctx{impl_->app, impl_->state, impl_->app ? impl_->app->window(call.window) : nullptr};
  if (entry->sync) {
    Answer answer;
    try {
      answer = (impl_.get()->*(entry->sync))(call, ctx);
    } catch (const std::exception& e) {
      answer = failure(std::string("komut çalıştırılamadı: ") + e.what());
    } catch (...) {
      answer = failure("komut çalıştırılamadı");
    }
    respond(std::move(answer));
    return;
  }
  auto answer = std::make_shared<AnswerOnce>(impl_->app, call.command, std::move(respond));
  auto impl = impl_;
  auto async = entry->async;
  auto task = [impl, async, call = std::move(call), ctx = std::move(ctx), answer]() mutable {
    try {
      ((*impl).*async)(call, ctx, answer);
    } catch (const std::exception& e) {
      answer->send(failure(std::string("komut görevi çalıştırılamadı: ") + e.what()));
    } catch (...) {
      answer->send(failure("komut görevi çalıştırılamadı"));
    }
  };
  if (entry->in_call_order) {
    task();
    return;
  }
  try {
    impl_->runtime->spawn(std::move(task));
  } catch (const std::exception& e) {
    answer->send(failure(std::string("komut görevi başlatılamadı: ") + e.what()));
  }
}

void Dispatcher::on_window_focused(const std::shared_ptr<shell::Window>& window) {
  if (!impl_->h.presentation || !window) return;
  CallContext ctx{impl_->app, impl_->state, window};
  impl_->h.presentation->replace_surface_on_window_event(ctx);
}

}  // namespace orvane::dispatch
