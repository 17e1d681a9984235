/*
 * Takes one stream from request to teardown. start() tries the operation lock, then start_locked()
 * connects, pairs with the host if it has to, connects once more and leaves a detached stall watch
 * running. Both stop() and stop_requested() end in finish_stop(), which moves the connection out
 * of the shared live_ object, stops it, may end the session on the host and publishes the stopped
 * phase. Two counters tie this together: stop_requests_ calls off set-ups through their tokens,
 * stop_generation_ ends stall watches. The termination callback and the watch keep only weak
 * references between calls.
 */
#include "stream/manager/stream_manager.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "logging/log.h"
#include "stream/bindings/connection.hpp"
#include "stream/identity/identity_store.h"
#include "stream/manager/end_codes.h"
#include "stream/manager/stall_watch.h"
#include "stream/session/connect.h"
#include "stream/session/host_check.h"
#include "stream/session/pairing.h"
#include "stream/session/session_end.h"

namespace orvane::stream {

namespace {

constexpr const char* kTarget = "stream";
constexpr const char* kStallWatchThread = "orvane-stall-watch";

// Equal to what finish_stop() publishes without a code and without a connection, so a set-up given
// up and a plain stop look the same to the page.
PhaseStopped abandoned_stop() {
  return PhaseStopped{std::nullopt, std::nullopt, 0, std::nullopt, false};
}

template <class F>
void call_if(const F& hook) {
  // Calling an empty std::function throws std::bad_function_call, so an unset hook is skipped.
  if (hook) hook();
}

// A step that failed after a stop arrived was cut short by it (or no longer matters): the set-up was
// abandoned, whatever the step's own error.
base::Expected<void, StartError> unless_stopped(base::Expected<void, StartError> result,
                                                const std::optional<StartToken>& token) {
  // Only failures are rewritten. A success whose token has moved passes through, and
  // start_locked() then has a live connection to take down.
  if (!result && moved(token)) return start_failure(StartErrorKind::Abandoned);
  return result;
}

}  // namespace

std::shared_ptr<StreamManager> StreamManager::create(StreamManagerConfig config) {
  // The constructor is private, so std::make_shared cannot reach it. The manager has to be owned
  // by a shared_ptr, or weak_from_this() would give the termination handler and the stall watch an
  // empty reference.
  return std::shared_ptr<StreamManager>(new StreamManager(std::move(config)));
}

// The initialisers read config_, not the moved-from parameter, which works because config_ is
// declared first in the class. The clock pointer is dereferenced here and must not be null.
StreamManager::StreamManager(StreamManagerConfig config)
    : config_(std::move(config)),
      notifier_(std::make_shared<StatusNotifier>(config_.emit_phase)),
      live_(std::make_shared<LiveConnection>()),
      metrics_(std::make_shared<StreamMetrics>(*config_.clock)),
      stop_requests_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

StartToken StreamManager::start_token() const {
  return StartToken{stop_requests_, stop_requests_->load(std::memory_order_acquire), stop_generation()};
}

void StreamManager::note_stop_request() {
  // Tokens share this counter through the shared_ptr, so a running set-up notices the stop without
  // asking the manager. A token taken at 4 counts as moved once this makes it 5.
  stop_requests_->fetch_add(1, std::memory_order_acq_rel);
  stop_generation_.fetch_add(1, std::memory_order_acq_rel);
  // After the raise: an engine start that looks at its token before this call sees it moved.
  halvex::stream::acquire_instance()->interrupt_start();
}

base::Expected<void, StartError> StreamManager::start(const StreamTarget& target, std::optional<StartToken> token) {
  // try_to_lock refuses a second start at once instead of queueing it behind a set-up that may
  // take long. The lock is held until this method returns, and the refusals before start_locked()
  // publish no phase.
  std::unique_lock operation(operation_lock_, std::try_to_lock);
  if (!operation.owns_lock()) return start_failure(StartErrorKind::Busy);
  {
    std::lock_guard lock(live_->mutex);
    if (live_->connection) return start_failure(StartErrorKind::AlreadyLive);
  }
  if (moved(token)) {
    logging::info(kTarget, "kurulum başlamadan bırakıldı: yayın durduruldu");
    return start_failure(StartErrorKind::Abandoned);
  }
  auto result = start_locked(target, token);
  if (!result) {
    if (result.error().kind == StartErrorKind::Abandoned) {
      logging::info(kTarget, "kurulum bırakıldı: yayın bu arada durduruldu");
      notifier_->publish(abandoned_stop());
    } else {
      const std::string text = to_string(result.error());
      logging::warn(kTarget, "bağlantı başarısız: " + text);
      // A changed identity publishes two phases, this one first, so the failed phase with the
      // error text is the one left as current.
      if (result.error().kind == StartErrorKind::IdentityChanged) notifier_->publish(PhaseIdentityChanged{target.host});
      notifier_->publish(PhaseFailed{text});
    }
  }
  return result;
}

base::Expected<void, StartError> StreamManager::start_locked(const StreamTarget& target,
                                                             const std::optional<StartToken>& token) {
  {
    // Stored before the host text is checked, so even a start refused for its host becomes the
    // last target that a later stop compares against.
    std::lock_guard lock(last_target_mutex_);
    last_target_ = target;
  }
  // Nothing goes out to a host text that could name another place (a scheme, a path, user information).
  ORVANE_TRY(check_host_text(target.host));
  // Taken before connecting, not when the watch starts: a stop that comes during the set-up then
  // differs from this value and ends the watch at its first look.
  const std::uint64_t generation = token ? token->generation : stop_generation();
  TerminationHandler terminated = termination_handler();

  // A stop during the attempt turns its error into Abandoned, which also keeps the pairing branch
  // below from running.
  auto connected = unless_stopped(connect_once(target, token, terminated), token);
  if (!connected && (connected.error().kind == StartErrorKind::NotPaired ||
                     connected.error().kind == StartErrorKind::IdentityRefused)) {
    logging::info(kTarget, "eşleşme kurulamadı, otomatik eşleştirme deneniyor");
    PairingInputs pairing;
    pairing.identity_dir = config_.identity_dir;
    pairing.target = target;
    pairing.token = token;
    // Captures the notifier by shared_ptr rather than the manager, so the callback does not depend
    // on the manager's lifetime.
    pairing.publish_pairing = [notifier = notifier_](const std::string& pin, const std::string& host) {
      notifier->publish(PhasePairing{pin, host});
    };
    pairing.pacer = config_.pacer;
    ORVANE_TRY(unless_stopped(pair_host(pairing), token));
    // The one retry after pairing. If it fails again, even with NotPaired, the error goes back to
    // the caller without another pairing.
    connected = unless_stopped(connect_once(target, token, terminated), token);
  }
  if (!connected) return connected;
  // Catches a stop that came too late to make the connect fail. The connection is already in
  // live_, so it must be taken down before the start reports Abandoned.
  if (moved(token)) {
    stop(false, std::nullopt, std::nullopt);
    return start_failure(StartErrorKind::Abandoned);
  }
  start_stall_watch(generation, std::move(terminated));
  return {};
}

base::Expected<void, StartError> StreamManager::connect_once(const StreamTarget& target,
                                                             const std::optional<StartToken>& token,
                                                             const TerminationHandler& terminated) {
  ConnectInputs in;
  in.notifier = notifier_;
  in.identity_dir = config_.identity_dir;
  in.live = live_;
  in.terminated = terminated;
  in.metrics = metrics_;
  in.target = target;
  in.token = token;
  in.cache = &client_cache_;
  in.teardown = &teardown_lock_;
  in.media = config_.media;
  in.rumble = config_.presentation.rumble;
  in.clock = config_.clock;
  in.pacer = config_.pacer;
  return connect(in);
}

TerminationHandler StreamManager::termination_handler() {
  // The thread captures the locked shared_ptr, so the manager lives until its stop() has finished.
  // The std::system_error of a failed thread start is caught here so that it does not escape into
  // the engine's callback.
  return [weak = weak_from_this()](std::int32_t code) {
    auto manager = weak.lock();
    if (!manager) return;
    logging::info(kTarget, termination_log_line(code));
    // The engine calls this on its own thread, which must never be the one that stops it.
    try {
      std::thread([manager, code] { manager->stop(false, std::nullopt, code); }).detach();
    } catch (const std::system_error& e) {
      logging::warn(kTarget, std::string("yayın kapatma iş parçacığı başlatılamadı: ") + e.what());
    }
  };
}

void StreamManager::start_stall_watch(std::uint64_t generation, TerminationHandler terminated) {
  try {
    // The thread is detached and takes the manager only for each look, every 500 ms, so it ends by
    // itself soon after the manager is gone. With a limit of 5 s, a stall is noticed at the first
    // look after the limit is reached.
    std::thread([weak = weak_from_this(), generation, terminated = std::move(terminated), clock = config_.clock] {
      // Linux keeps 15 characters of a thread's name: "orvane-stall-wa".
      pthread_setname_np(pthread_self(), std::string(kStallWatchThread).substr(0, 15).c_str());
      for (;;) {
        std::this_thread::sleep_for(kStallCheckInterval);
        auto manager = weak.lock();
        if (!manager) return;
        const StallVerdict verdict = check_for_stall(*manager, generation, *clock);
        if (verdict == StallVerdict::StopWatching) return;
        if (verdict == StallVerdict::Stalled) {
          // Gives up this reference first; the handler locks its own weak one and returns quietly
          // if the manager has gone.
          manager.reset();
          terminated(kEndStalled);
          return;
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    logging::warn(kTarget, std::string("donma bekçisi başlatılamadı: ") + e.what());
  }
}

StallVerdict check_for_stall(const StreamManager& manager, std::uint64_t generation, const base::Clock& clock) {
  // Checked before the metrics, so a watch whose stream was stopped cannot report a stall, or
  // judge the figures of a later stream.
  if (manager.stop_generation() != generation) return StallVerdict::StopWatching;
  if (manager.metrics()->stalled_for(metrics_now(clock), StreamManager::kStallLimit)) return StallVerdict::Stalled;
  return StallVerdict::KeepWatching;
}

void StreamManager::stop(bool end_session, const std::optional<std::string>& host, std::optional<std::int32_t> code) {
  // Raises only the generation, not stop_requests_: stall watches end, but the tokens of starts do
  // not count as moved.
  stop_generation_.fetch_add(1, std::memory_order_acq_rel);
  finish_stop(end_session, host, code);
}

void StreamManager::stop_requested(bool end_session, const std::optional<std::string>& host) {
  // Raised again here, the generation would end the stall watch of a start that arrived after it.
  finish_stop(end_session, host, std::nullopt);
}

void StreamManager::finish_stop(bool end_session, const std::optional<std::string>& host,
                                std::optional<std::int32_t> code) {
  std::optional<StreamTarget> target;
  {
    // Copied under the lock, so that the teardown and the request to the host below run without
    // holding it.
    std::lock_guard lock(last_target_mutex_);
    target = last_target_;
  }
  const bool fullscreen = config_.presentation.is_fullscreen && config_.presentation.is_fullscreen();
  call_if(config_.presentation.hold_on_stream_end);
  call_if(config_.presentation.reset_host_cursor);

  // An unknown code is kept without a reason: -101 carries its text, -105 only the number. The
  // last three values stay as they are when no connection is found.
  PhaseStopped stopped{code, code ? end_code_reason(*code) : std::nullopt, 0, std::nullopt, false};
  {
    // Held until the connection is down, so a second stop waits here and then finds nothing to
    // stop. live_->mutex is held only for the move, which leaves metrics_snapshot() free to run
    // during the slow stop.
    std::lock_guard teardown(teardown_lock_);
    std::optional<halvex::stream::StreamConnection> connection;
    {
      std::lock_guard lock(live_->mutex);
      if (live_->connection) {
        connection.emplace(std::move(*live_->connection));
        live_->connection.reset();
      }
    }
    if (connection) {
      stopped.bitrate_kbps = target ? target->bitrate_kbps : std::nullopt;
      stopped.frames = metrics_->decoded_count();
      stopped.fullscreen = fullscreen;
      logging::info(kTarget, "stream durduruluyor", {{"quit_session", end_session}});
      std::move(*connection).stop();
      call_if(config_.presentation.clear_latest_frame);
    }
  }

  if (end_session) {
    if (target && (!host || *host == target->host)) {
      client_cache_.remove(target->host);
      if (auto ended = end_session_on_host(config_.identity_dir, *target, *config_.pacer); !ended)
        logging::warn(kTarget, "oturum kapatılamadı: " + to_string(ended.error()));
    } else {
      logging::info(kTarget, "oturum kapatılmadı: son bağlanılan makine kapatılacak makine değil");
      if (host) client_cache_.remove(*host);
    }
  }
  // Comes last, so the page hears "stopped" only after the teardown and any attempt to end the
  // session. A failed attempt is logged and does not change the phase.
  notifier_->publish(stopped);
}

MetricsSnapshot StreamManager::metrics_snapshot() {
  std::optional<MetricsDuration> round_trip;
  {
    std::lock_guard lock(live_->mutex);
    if (live_->connection) {
      if (auto rtt = live_->connection->estimated_rtt()) round_trip = rtt->first;
    }
  }
  // Set even when empty, so the estimate of an earlier connection does not linger after it ends.
  metrics_->set_round_trip(round_trip);
  return metrics_->snapshot();
}

void StreamManager::forget_session(const std::string& host) {
  if (client_cache_.remove(host))
    logging::info(kTarget, "kiralama bitti: " + host + " sonraki bağlantıda baştan tanınacak");
}

base::Expected<void, std::string> StreamManager::forget_host(const std::string& host,
                                                             const std::optional<std::string>& identity_key) {
  logging::info(kTarget, "kullanıcı onayıyla eşleşme sıfırlanıyor: " + host);
  client_cache_.remove(host);
  // Built only to let store_key() choose the name the certificate is kept under; no connection is
  // made.
  StreamTarget target;
  target.host = host;
  target.identity_key = identity_key;
  if (auto forgotten = forget_host_certificate(config_.identity_dir, store_key(target)); !forgotten)
    return base::unexpected(to_string(forgotten.error()));
  return {};
}

void StreamManager::set_audio(double volume, bool muted) {
  if (config_.media.set_output_gain) config_.media.set_output_gain(volume, muted);
}

}  // namespace orvane::stream
