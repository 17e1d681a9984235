/*
 * Connects the page's stream commands to the StreamManager kept in the shell's managed state, and
 * creates that manager. The command object does not hold the manager; it looks it up on every call
 * that needs it, so it can exist before create_stream_manager has run. Start and stop record their
 * place in the manager at once and leave the slow part to blocking work. What the host said of its
 * audio is read from a process-wide atomic instead.
 */
#include "app/dispatch/bodies/stream_bodies.h"

#include "app/dispatch/bodies/stream_command_bodies.h"
#include "app/dispatch/process_values.h"
#include "stream/identity/identity_store.h"

namespace orvane::stream {

namespace {

using dispatch::BlockingWork;
using dispatch::CallContext;
using dispatch::CommandResult;

// The manager is made during the main window's set-up; a command before that has nothing to drive.
constexpr const char* kNoManager = "yayın yöneticisi henüz kurulmadı";

// Null when the call has no state or the manager is not in it yet; callers must handle both.
std::shared_ptr<StreamManager> manager_of(const CallContext& ctx) {
  return ctx.state ? ctx.state->try_get<StreamManager>() : nullptr;
}

// The page's record as the stream session reads it.
StreamTarget stream_target_from(const dispatch::StreamTarget& target) {
  StreamTarget out;
  out.host = target.host;
  out.port = target.port;
  out.app = target.app;
  out.width = target.width;
  out.height = target.height;
  out.fps = target.fps;
  out.bitrate_kbps = target.bitrate_kbps;
  out.codec = target.codec;
  out.identity_key = target.identity_key;
  return out;
}

class ManagedStreamCommands final : public dispatch::StreamCommands {
 public:
  BlockingWork<void> begin_start(const CallContext& ctx, dispatch::StreamTarget target) override {
    auto manager = manager_of(ctx);
    if (!manager) return BlockingWork<void>::now(base::unexpected(std::string(kNoManager)));
    // Taken before the work is queued and carried along with it. Taken inside the lambda, it would
    // reflect the moment the work got its turn, after any stop noted in the meantime.
    const StartToken token = manager->start_token();
    // The lambda shares ownership of the manager and has its own converted target, so neither
    // depends on the call that began it.
    return BlockingWork<void>::later([manager, token, target = stream_target_from(target)]() -> CommandResult<void> {
      auto started = manager->start(target, token);
      if (!started) return base::unexpected(to_string(started.error()));
      return {};
    });
  }

  BlockingWork<void> begin_stop(const CallContext& ctx, bool end_session, std::optional<std::string> host) override {
    auto manager = manager_of(ctx);
    if (!manager) return BlockingWork<void>::now(base::unexpected(std::string(kNoManager)));
    // Noted right away, not in the queued work: otherwise the manager would hear of the stop only
    // when that work ran, perhaps behind a start still waiting.
    manager->note_stop_request();
    return BlockingWork<void>::later([manager, end_session, host = std::move(host)]() -> CommandResult<void> {
      manager->stop_requested(end_session, host);
      return {};
    });
  }

  CommandResult<nlohmann::ordered_json> phase(const CallContext& ctx) override {
    auto manager = manager_of(ctx);
    // Without a manager the phase is reported as idle, not as an error, so the page can ask at any
    // time.
    const StreamPhaseEvent event = manager ? manager->phase() : StreamPhaseEvent{PhaseIdle{}};
    return to_json(event);
  }

  CommandResult<nlohmann::ordered_json> metrics(const CallContext& ctx) override {
    // Before the manager exists no stream has run: its metrics are the empty ones.
    auto manager = manager_of(ctx);
    if (!manager) return to_json(StreamMetrics(base::steady_clock()).snapshot());
    return to_json(manager->metrics_snapshot());
  }

  CommandResult<void> forget_session(const CallContext& ctx, const std::string& host) override {
    // With no manager there is no session to forget, and the command succeeds.
    if (auto manager = manager_of(ctx)) manager->forget_session(host);
    return {};
  }

  CommandResult<void> forget_host(const CallContext& ctx, const std::string& host,
                                  const std::optional<std::string>& identity_key) override {
    auto manager = manager_of(ctx);
    // Unlike forget_session, this refuses, so the page does not take the host for forgotten when
    // nothing was done.
    if (!manager) return base::unexpected(std::string(kNoManager));
    return manager->forget_host(host, identity_key);
  }

  CommandResult<void> set_audio(const CallContext& ctx, double volume, bool muted) override {
    if (auto manager = manager_of(ctx)) manager->set_audio(volume, muted);
    return {};
  }

  CommandResult<std::string> host_audio(const CallContext&) override {
    // Needs no manager. The relaxed load yields this one value and promises no order with other
    // data.
    return std::string(dispatch::host_audio_word(dispatch::HOST_AUDIO_STATE.load(std::memory_order_relaxed)));
  }
};

}  // namespace

shell::ShellResult<void> create_stream_manager(const std::shared_ptr<shell::AppHandle>& app,
                                               const std::shared_ptr<shell::ManagedState>& state, MediaOpeners media,
                                               PresentationHooks presentation) {
  // Resolved before anything else, so a failure here leaves the managed state untouched and the
  // commands without a manager.
  auto folder = identity_store_dir();
  if (!folder)
    return base::unexpected(shell::ShellError{"uygulama veri klasörü bulunamadı (XDG_DATA_HOME ve HOME yok)"});
  StreamManagerConfig config;
  config.identity_dir = *folder;
  config.emit_hotkey = make_hotkey_emitter(app);
  config.emit_capture = make_capture_emitter(app);
  config.emit_phase = make_phase_emitter(app);
  config.media = std::move(media);
  config.presentation = std::move(presentation);
  // Every stop forgets what the host said of its audio, with or without a presenter.
  config.presentation.reset_host_cursor = [] { dispatch::HOST_AUDIO_STATE.store(0, std::memory_order_relaxed); };
  // From here on manager_of finds the manager, and start, stop and forget_host are no longer
  // refused for want of one.
  state->manage(StreamManager::create(std::move(config)));
  return {};
}

std::shared_ptr<dispatch::StreamCommands> make_stream_commands() {
  return std::make_shared<ManagedStreamCommands>();
}

}  // namespace orvane::stream
