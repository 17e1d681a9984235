/*
 * Takes the page's commands by name, finds each in one static table and makes sure its outcome
 * reaches the responder as an Answer. Synchronous commands run inside invoke and are answered
 * before it returns. Asynchronous ones read their arguments in a task, then pass staged work to
 * the blocking pool, and a shared AnswerOnce travels along so that whichever step ends the command
 * can answer. The handler bodies are optional, and a command whose body is null ends with the
 * not-available text. Exceptions are turned into error texts at the stage where they occur.
 */
#include "app/dispatch/dispatcher.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "app/dispatch/answer_once.h"
#include "app/dispatch/arguments.h"
#include "app/dispatch/log.h"
#include "app/dispatch/overlay_request.h"
#include "app/dispatch/process_values.h"
#include "app/dispatch/refusal_texts.h"

namespace orvane::dispatch {

namespace {

using nlohmann::json;

// A success leaves the error text empty; commands with nothing to report pass null here.
Answer value(nlohmann::ordered_json v) {
  return Answer{true, std::move(v), {}};
}
Answer failure(std::string text) {
  return Answer{false, nullptr, std::move(text)};
}

// These overloads are what lets the from template below serve several result types: the one
// matching the body's value type is chosen at compile time.
json to_json(bool v) {
  return v;
}
json to_json(std::uint16_t v) {
  return v;
}
json to_json(const std::string& v) {
  return v;
}
// An empty optional becomes JSON null, so "nothing there" reaches the page as a successful answer
// and not as an error.
json to_json(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
// Answers whose producer fixed the order of their keys pass through as they are.
const nlohmann::ordered_json& to_json(const nlohmann::ordered_json& v) {
  // Going through plain nlohmann::json would sort the keys by name, so {"total", "downloaded"}
  // would come out with "downloaded" first.
  return v;
}

// Turns what a body returned into the page's answer: an error text passes unchanged, and a value
// goes through the to_json overload for its type.
template <typename T>
Answer from(const CommandResult<T>& result) {
  if (!result) return failure(result.error());
  return value(to_json(result.value()));
}
// The template above cannot serve void, which has no value to convert. Overload resolution prefers
// this plain function, and success becomes null.
Answer from(const CommandResult<void>& result) {
  return result ? value(nullptr) : failure(result.error());
}

// Ends the command with the not-available text when this program was built without its body.
template <typename Body>
CommandResult<void> require(const std::shared_ptr<Body>& body, std::string_view command) {
  // Only the pointer is tested; callers use the body directly after this check, so it has to come
  // before the first use.
  if (!body) return base::unexpected(not_available_text(command));
  return {};
}

// Rethrowing is the way to reach the type behind an exception_ptr. A std::runtime_error("x") gives
// "arka plan görevi çöktü: x"; anything not derived from std::exception gives the same text
// without a detail.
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
  // These prefixes are for work that threw or could not be queued. An error that a body returned
  // normally goes through from and gets no prefix here.
  if (command == "session_set") return failure("oturum kaydedilemedi: " + text);
  if (command == "oauth_open" || command == "open_payment_page") return failure("tarayıcı açılamadı: " + text);
  if (command == "oauth_finish") return failure("pencere geri getirilemedi: " + text);
  if (command == "update_install") return failure("kurulum görevi çalıştırılamadı: " + text);
  // An abnormal end of these two is answered as a success with null, so the page sees no error
  // from them.
  if (command == "session_get" || command == "session_clear") return value(nullptr);
  // update_check, payment_tls_prepare and display_monitors end here too when their work throws,
  // since run_blocking passes their names as well.
  return failure(text);  // stream_start, stream_stop
}

}  // namespace

// Held by shared pointer: a queued task keeps its own reference, so the handlers and the state
// outlive the Dispatcher for as long as that task needs them.
struct Dispatcher::Impl : std::enable_shared_from_this<Dispatcher::Impl> {
  // May be null; invoke then passes a context without a window.
  std::shared_ptr<shell::AppHandle> app;
  // Not null once the constructor has run, which puts an empty state in place of a null one.
  std::shared_ptr<shell::ManagedState> state;
  std::shared_ptr<Runtime> runtime;
  // Each group of bodies in here may be null, which is why the commands call require before they
  // use one.
  Handlers h;

  // Both end with the error text when an argument cannot be read or the body is missing.
  using Sync = CommandResult<Answer> (Impl::*)(const Invocation&, const CallContext&);
  using Async = CommandResult<void> (Impl::*)(const Invocation&, const CallContext&,
                                              const std::shared_ptr<AnswerOnce>&);

  // One row of the table. A row sets either sync or async, and invoke takes the synchronous path
  // whenever sync is set.
  struct Command {
    // Reported to callers through Dispatcher::runs. invoke does not read it: the path there
    // depends on sync, async and in_call_order alone.
    Runs runs;
    Sync sync = nullptr;
    Async async = nullptr;
    // The first stage runs on the caller's thread, in the order the page sent the commands, before
    // invoke returns: a stop must end every start sent before it, whichever task worker would take
    // either first.
    bool in_call_order = false;
  };

  static const std::unordered_map<std::string_view, Command>& table();
  // Gives null for a name that is not a command. The pointer stays valid for the life of the
  // program, because the table is static and does not change.
  static const Command* find(std::string_view name);

  // The last argument tells the reader that the call carried a raw body, in which case the JSON
  // arguments are not where its data is.
  Arguments args(const Invocation& call) const { return Arguments(call.command, call.args, call.raw.has_value()); }

  // Hands the work of an asynchronous command to its lane of the blocking pool and answers when it ends.
  template <typename T>
  void run_blocking(std::string_view command, BlockingWork<T> staged, const std::shared_ptr<AnswerOnce>& answer) {
    // An immediate answer wins and nothing is queued. This is how a body refuses early, for
    // example update_install with no pending record.
    if (staged.immediate) {
      answer->send(from(*staged.immediate));
      return;
    }
    // A body that staged neither an answer nor work would otherwise leave the page waiting, so the
    // command ends here as not available.
    if (!staged.work) {
      answer->send(failure(not_available_text(command)));
      return;
    }
    auto work = std::move(staged.work);
    // The work may run after this call has returned, so the closure needs its own string and not a
    // view of the caller's. The same name selects the lane.
    std::string name(command);
    try {
      // Each command has its own lane of the pool, so slow work of one command (checks against a
      // release service that does not answer) never holds up the work of another.
      runtime->spawn_blocking(
          [work = std::move(work), answer, name] {
            // Caught inside the closure because it runs on a pool thread, where the outer catch
            // cannot see what the work throws.
            try {
              answer->send(from(work()));
            } catch (...) {
              answer->send(blocking_failure(name, exception_text(std::current_exception())));
            }
          },
          name);
    } catch (...) {
      // Reached when the work could not be queued. The closure holds only a copy of the answer
      // pointer, so the command can still be answered from here, with the same wording as for work
      // that threw.
      answer->send(blocking_failure(name, exception_text(std::current_exception())));
    }
  }

  // Synchronous commands.
  CommandResult<Answer> app_exit(const Invocation&, const CallContext& ctx) {
    // ORVANE_TRY leaves the method with the error of a failed result and otherwise yields its
    // value, so the lines below may use h.app without another check.
    ORVANE_TRY(require(h.app, "app_exit"));
    log::info("orvane_desktop_lib", "uygulama kapatılıyor (arayüz isteği)");
    h.app->start_shutdown(ctx);
    return value(nullptr);
  }
  CommandResult<Answer> app_config(const Invocation&, const CallContext&) {
    ORVANE_TRY(require(h.app, "app_config"));
    return value(json{{"apiBaseUrl", h.app->api_base()}});
  }
  CommandResult<Answer> bootstrap_apply(const Invocation& call, const CallContext&) {
    // Arguments are read before the body is checked, here and in the other commands that take
    // both. A malformed call is thus reported as such even when the body is null.
    auto bootstrap = ORVANE_TRY(args(call).bootstrap("bootstrap"));
    ORVANE_TRY(require(h.app, "bootstrap_apply"));
    return from(h.app->apply_bootstrap(bootstrap));
  }
  CommandResult<Answer> startup_status(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.app, "startup_status"));
    // The body returns a plain value and not a CommandResult, so past the check above this command
    // has no error text of its own.
    return value(h.app->startup_status(ctx));
  }
  CommandResult<Answer> log_client_line(const Invocation& call, const CallContext&) {
    auto a = args(call);
    auto level = ORVANE_TRY(a.text("level"));
    auto message = ORVANE_TRY(a.text("message"));
    ORVANE_TRY(require(h.reports, "log_client_line"));
    return from(h.reports->log_client_line(level, message));
  }
  CommandResult<Answer> log_bundle(const Invocation&, const CallContext&) {
    ORVANE_TRY(require(h.reports, "log_bundle"));
    return from(h.reports->log_bundle());
  }
  CommandResult<Answer> client_install_id(const Invocation&, const CallContext&) {
    ORVANE_TRY(require(h.reports, "client_install_id"));
    return from(h.reports->client_install_id());
  }
  CommandResult<Answer> pending_client_reports(const Invocation&, const CallContext&) {
    ORVANE_TRY(require(h.reports, "pending_client_reports"));
    return from(h.reports->pending_client_reports());
  }
  CommandResult<Answer> ack_client_reports(const Invocation& call, const CallContext&) {
    auto ids = ORVANE_TRY(args(call).texts("ids"));
    ORVANE_TRY(require(h.reports, "ack_client_reports"));
    return from(h.reports->ack_client_reports(ids));
  }
  CommandResult<Answer> tray_sync(const Invocation& call, const CallContext& ctx) {
    // One reader serves both arguments. The first that cannot be read ends the command, so the
    // tray is not touched with only half of the data.
    auto a = args(call);
    auto leases = ORVANE_TRY(a.tray_leases("leases"));
    auto labels = ORVANE_TRY(a.tray_labels("labels"));
    ORVANE_TRY(require(h.tray_update, "tray_sync"));
    return from(h.tray_update->tray_sync(ctx, std::move(leases), std::move(labels)));
  }
  CommandResult<Answer> tray_active(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.tray_update, "tray_active"));
    return from(h.tray_update->tray_active(ctx));
  }
  CommandResult<Answer> tray_quit_ack(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.tray_update, "tray_quit_ack"));
    return from(h.tray_update->tray_quit_ack(ctx));
  }
  CommandResult<Answer> oauth_confirm_listen(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.desktop, "oauth_confirm_listen"));
    return from(h.desktop->oauth_confirm_listen(ctx));
  }
  CommandResult<Answer> oauth_confirm_expect(const Invocation& call, const CallContext& ctx) {
    auto state_text = ORVANE_TRY(args(call).text("state"));
    ORVANE_TRY(require(h.desktop, "oauth_confirm_expect"));
    return from(h.desktop->oauth_confirm_expect(ctx, state_text));
  }
  CommandResult<Answer> oauth_confirm_take(const Invocation& call, const CallContext& ctx) {
    auto state_text = ORVANE_TRY(args(call).text("state"));
    ORVANE_TRY(require(h.desktop, "oauth_confirm_take"));
    // The body answers an optional text, so a state with nothing to take reaches the page as null
    // and not as an error.
    return from(h.desktop->oauth_confirm_take(ctx, state_text));
  }
  CommandResult<Answer> oauth_confirm_stop(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.desktop, "oauth_confirm_stop"));
    return from(h.desktop->oauth_confirm_stop(ctx));
  }
  CommandResult<Answer> stream_phase(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.stream, "stream_phase"));
    return from(h.stream->phase(ctx));
  }
  CommandResult<Answer> stream_metrics(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.stream, "stream_metrics"));
    return from(h.stream->metrics(ctx));
  }
  CommandResult<Answer> stream_forget_session(const Invocation& call, const CallContext& ctx) {
    auto host = ORVANE_TRY(args(call).text("host"));
    ORVANE_TRY(require(h.stream, "stream_forget_session"));
    return from(h.stream->forget_session(ctx, host));
  }
  CommandResult<Answer> stream_forget_host(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    auto host = ORVANE_TRY(a.text("host"));
    // A call without identityKey is still valid; the body receives an empty optional and decides
    // what that means.
    auto identity_key = ORVANE_TRY(a.optional_text("identityKey"));
    ORVANE_TRY(require(h.stream, "stream_forget_host"));
    return from(h.stream->forget_host(ctx, host, identity_key));
  }
  CommandResult<Answer> stream_set_audio(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    auto volume = ORVANE_TRY(a.number("volume"));
    auto muted = ORVANE_TRY(a.boolean("muted"));
    ORVANE_TRY(require(h.stream, "stream_set_audio"));
    return from(h.stream->set_audio(ctx, volume, muted));
  }
  CommandResult<Answer> stream_host_audio(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.stream, "stream_host_audio"));
    return from(h.stream->host_audio(ctx));
  }
  CommandResult<Answer> stream_prepare_surface(const Invocation& call, const CallContext& ctx) {
    auto rect = ORVANE_TRY(args(call).surface_rect("rect"));
    ORVANE_TRY(require(h.presentation, "stream_prepare_surface"));
    // Shares its body with stream_set_surface below; the two commands differ only in the last
    // argument, false here and true there.
    return from(h.presentation->place_surface(ctx, rect, false));
  }
  CommandResult<Answer> stream_set_surface(const Invocation& call, const CallContext& ctx) {
    auto rect = ORVANE_TRY(args(call).surface_rect("rect"));
    ORVANE_TRY(require(h.presentation, "stream_set_surface"));
    return from(h.presentation->place_surface(ctx, rect, true));
  }
  CommandResult<Answer> stream_hide_surface(const Invocation& call, const CallContext& ctx) {
    auto a = args(call);
    // Both arguments stay optional all the way to the body, which can therefore tell "covered"
    // left out from "covered" sent as false.
    auto reason = ORVANE_TRY(a.optional_text("reason"));
    auto covered = ORVANE_TRY(a.optional_boolean("covered"));
    ORVANE_TRY(require(h.presentation, "stream_hide_surface"));
    return from(h.presentation->hide_surface(ctx, reason, covered));
  }
  CommandResult<Answer> stream_set_fullscreen(const Invocation& call, const CallContext& ctx) {
    auto active = ORVANE_TRY(args(call).boolean("active"));
    ORVANE_TRY(require(h.presentation, "stream_set_fullscreen"));
    return from(h.presentation->set_fullscreen(ctx, active));
  }
  CommandResult<Answer> stream_hold_fullscreen(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.presentation, "stream_hold_fullscreen"));
    return from(h.presentation->hold_fullscreen(ctx));
  }
  CommandResult<Answer> stream_set_overlay(const Invocation& call, const CallContext& ctx) {
    // A named static lets both branches of the next line be lvalues of one type, so the reference
    // binds without copying the headers. A temporary in its place would force a copy.
    static const overlay_request::Headers kNoHeaders;
    const auto& headers = call.raw ? call.raw->headers : kNoHeaders;
    // A call without a raw body is not refused here: the reader gets empty headers and a null byte
    // pointer, and its result decides.
    auto overlay = ORVANE_TRY(overlay_request::read(headers, call.raw ? &call.raw->bytes : nullptr));
    ORVANE_TRY(require(h.presentation, "stream_set_overlay"));
    return from(h.presentation->set_overlay(ctx, std::move(overlay)));
  }
  CommandResult<Answer> stream_clear_overlay(const Invocation&, const CallContext& ctx) {
    ORVANE_TRY(require(h.presentation, "stream_clear_overlay"));
    // Clearing is setting an empty overlay, so both commands go through the same body and the last
    // one sent counts there.
    return from(h.presentation->set_overlay(ctx, std::nullopt));
  }
  CommandResult<Answer> stream_set_input_scope(const Invocation& call, const CallContext& ctx) {
    auto scope = ORVANE_TRY(args(call).text("scope"));
    ORVANE_TRY(require(h.presentation, "stream_set_input_scope"));
    return from(h.presentation->set_input_scope(ctx, scope));
  }
  CommandResult<Answer> stream_set_vsync(const Invocation& call, const CallContext&) {
    auto enabled = ORVANE_TRY(args(call).boolean("enabled"));
    // The switch is a process-wide atomic, so this command needs no handler body. Relaxed order is
    // enough for the value alone; a reader must not conclude from it that other writes have become
    // visible.
    VSYNC_ENABLED.store(enabled, std::memory_order_relaxed);
    return value(nullptr);
  }
  CommandResult<Answer> stream_set_lease_switch(const Invocation& call, const CallContext&) {
    auto count = ORVANE_TRY(args(call).count("count"));
    // Stored like the vsync switch: the number stands by itself and orders no other memory.
    LEASE_SWITCH_COUNT.store(count, std::memory_order_relaxed);
    return value(nullptr);
  }

  // Asynchronous commands: these run on a task worker. An error ends the command with that text;
  // otherwise the command has answered or handed its answer on. A task worker only reads the
  // arguments and hands the command's body on: every body is a plain call that may wait (a request,
  // the main thread, a child process), so each runs on the blocking pool, where a slow one cannot keep
  // the few task workers from the commands that come after it.
  using AnswerPtr = std::shared_ptr<AnswerOnce>;

  CommandResult<void> update_check(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.tray_update, "update_check"));
    // The closure captures the body's shared pointer and the context by value, since it runs after
    // this method has returned and must not depend on the dispatcher's members.
    run_blocking("update_check", BlockingWork<nlohmann::ordered_json>::later([body = h.tray_update, ctx] {
                   return body->update_check(ctx);
                 }),
                 answer);
    return {};
  }
  CommandResult<void> update_install(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.tray_update, "update_install"));
    // begin_update_install runs here on the task worker and picks the record; only the download
    // and installation it stages go to the pool.
    run_blocking("update_install", h.tray_update->begin_update_install(ctx), answer);
    return {};
  }
  CommandResult<void> session_get(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.desktop, "session_get"));
    run_blocking("session_get", h.desktop->begin_session_get(ctx), answer);
    return {};
  }
  CommandResult<void> session_set(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto text = ORVANE_TRY(args(call).text("value"));
    ORVANE_TRY(require(h.desktop, "session_set"));
    run_blocking("session_set", h.desktop->begin_session_set(ctx, std::move(text)), answer);
    return {};
  }
  CommandResult<void> session_clear(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.desktop, "session_clear"));
    run_blocking("session_clear", h.desktop->begin_session_clear(ctx), answer);
    return {};
  }
  CommandResult<void> oauth_open(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto auth_url = ORVANE_TRY(args(call).text("authUrl"));
    ORVANE_TRY(require(h.desktop, "oauth_open"));
    run_blocking("oauth_open", h.desktop->begin_oauth_open(ctx, std::move(auth_url)), answer);
    return {};
  }
  CommandResult<void> oauth_finish(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    // The title may be left out; the body then gets an empty optional.
    auto title = ORVANE_TRY(args(call).optional_text("windowTitle"));
    ORVANE_TRY(require(h.desktop, "oauth_finish"));
    run_blocking("oauth_finish", h.desktop->begin_oauth_finish(ctx, std::move(title)), answer);
    return {};
  }
  CommandResult<void> payment_tls_prepare(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.desktop, "payment_tls_prepare"));
    // This body is a plain call with no begin stage of its own, so the whole of it is wrapped as
    // later work and nothing of it runs on the task worker.
    run_blocking("payment_tls_prepare",
                 BlockingWork<void>::later([body = h.desktop, ctx] { return body->payment_tls_prepare(ctx); }), answer);
    return {};
  }
  CommandResult<void> open_payment_page(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto url = ORVANE_TRY(args(call).text("url"));
    ORVANE_TRY(require(h.desktop, "open_payment_page"));
    run_blocking("open_payment_page", h.desktop->begin_open_payment_page(ctx, std::move(url)), answer);
    return {};
  }
  CommandResult<void> display_monitors(const Invocation&, const CallContext& ctx, const AnswerPtr& answer) {
    ORVANE_TRY(require(h.desktop, "display_monitors"));
    run_blocking("display_monitors", BlockingWork<nlohmann::ordered_json>::later([body = h.desktop, ctx] {
                   return body->display_monitors(ctx);
                 }),
                 answer);
    return {};
  }
  CommandResult<void> stream_start(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto target = ORVANE_TRY(args(call).stream_target("target"));
    ORVANE_TRY(require(h.stream, "stream_start"));
    // begin_start runs on the thread that called invoke, because the table marks this command
    // in_call_order. It should stay short, as the page's next command waits for it; the slow part
    // belongs in the staged work.
    run_blocking("stream_start", h.stream->begin_start(ctx, std::move(target)), answer);
    return {};
  }
  CommandResult<void> stream_stop(const Invocation& call, const CallContext& ctx, const AnswerPtr& answer) {
    auto a = args(call);
    auto end_session = ORVANE_TRY(a.optional_boolean("endSession"));
    auto host = ORVANE_TRY(a.optional_text("host"));
    ORVANE_TRY(require(h.stream, "stream_stop"));
    // Start and stop have different lanes, so their staged work may overlap. The order between
    // them rests on what begin_start and begin_stop do before they return. A call with no
    // arguments set means end_session false and no host.
    run_blocking("stream_stop", h.stream->begin_stop(ctx, end_session.value_or(false), std::move(host)), answer);
    return {};
  }
};

// A new command needs a method above and a row here, with the method in the second place when
// synchronous, or in the third after a nullptr when asynchronous. Its name must also fit the
// length limits in find.
const std::unordered_map<std::string_view, Dispatcher::Impl::Command>& Dispatcher::Impl::table() {
  using I = Dispatcher::Impl;
  // Built once, on first use, and the language makes that initialisation thread-safe. The keys are
  // views of string literals, which live as long as the program.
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
  // Bodies that look up managed state then find an empty one instead of a null pointer when the
  // caller supplied none.
  impl_->state = state ? std::move(state) : std::make_shared<shell::ManagedState>();
  impl_->runtime = std::move(runtime);
  impl_->h = std::move(handlers);
}

// The length test turns away other names before any hashing. "app_exit" has 8 bytes and
// "stream_set_lease_switch" has 23, so both limits are in use; a command outside them would stay
// unknown despite its row until the limits are widened.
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

// An empty result means the name is not a command, the same condition under which owns answers
// false.
std::optional<Runs> Dispatcher::runs(std::string_view command) {
  const auto* entry = Impl::find(command);
  if (!entry) return std::nullopt;
  return entry->runs;
}

const std::vector<std::string_view>& Dispatcher::command_names() {
  // Sorted because an unordered_map has no dependable iteration order; callers get the same list
  // each time. The views point at the table's literals, so the list can be kept.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, _] : Impl::table()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

// Looks the command up, refuses what cannot run, and then takes one of three paths: synchronous at
// once, asynchronous on this thread, or asynchronous through the runtime.
void Dispatcher::invoke(Invocation call, Responder respond) {
  const auto* entry = Impl::find(call.command);
  if (!entry) {
    respond(failure(unknown_command_text(call.command)));
    return;
  }
  // Only JSON arguments are tested for nesting, and this happens before any command reads them. A
  // call with a raw body skips the test.
  if (!call.raw) {
    if (auto refused = nesting_refusal(call.command, call.args)) {
      respond(failure(std::move(*refused)));
      return;
    }
  }
  // Built on the calling thread, so the window is the one found when the command arrived, even if
  // its task runs later.
  CallContext ctx{impl_->app, impl_->state, impl_->app ? impl_->app->window(call.window) : nullptr};
  if (entry->sync) {
    Answer answer;
    try {
      auto result = (impl_.get()->*(entry->sync))(call, ctx);
      answer = result ? std::move(result).value() : failure(std::move(result).error());
    } catch (const std::exception& e) {
      answer = failure(std::string("komut çalıştırılamadı: ") + e.what());
    } catch (...) {
      answer = failure("komut çalıştırılamadı");
    }
    // Kept outside the try block, so an exception thrown by the responder is not mistaken for a
    // failed command and answered a second time.
    respond(std::move(answer));
    return;
  }
  // Takes over the responder, so from here on each answer goes through this object, which the
  // task, the pooled work and the catch below share. It is made before call is moved into the
  // task, while the command name can still be read.
  auto answer = std::make_shared<AnswerOnce>(impl_->app, call.command, std::move(respond));
  // The task captures this copy and not the Dispatcher, which may be gone by the time a worker
  // runs it.
  auto impl = impl_;
  auto async = entry->async;
  auto task = [impl, async, call = std::move(call), ctx = std::move(ctx), answer]() mutable {
    try {
      // Only an error is answered here. Success means that the method has already sent the answer
      // or handed it to the pool, so the page may still be waiting when the task ends.
      if (auto begun = ((*impl).*async)(call, ctx, answer); !begun) answer->send(failure(std::move(begun).error()));
    } catch (const std::exception& e) {
      answer->send(failure(std::string("komut görevi çalıştırılamadı: ") + e.what()));
    } catch (...) {
      answer->send(failure("komut görevi çalıştırılamadı"));
    }
  };
  // stream_start and stream_stop take this path. The task catches what the command throws, so
  // running it directly needs no handling of its own.
  if (entry->in_call_order) {
    task();
    return;
  }
  try {
    impl_->runtime->spawn(std::move(task));
  } catch (const std::exception& e) {
    // The task has been moved away, but answer is still held here, so a runtime that refuses the
    // task does not leave the page without a reply.
    answer->send(failure(std::string("komut görevi başlatılamadı: ") + e.what()));
  }
}

// Called for a window event and not for a page command, so there is no answer to send; without a
// presentation body or a window it does nothing.
void Dispatcher::on_window_focused(const std::shared_ptr<shell::Window>& window) {
  if (!impl_->h.presentation || !window) return;
  CallContext ctx{impl_->app, impl_->state, window};
  impl_->h.presentation->replace_surface_on_window_event(ctx);
}

}  // namespace orvane::dispatch
