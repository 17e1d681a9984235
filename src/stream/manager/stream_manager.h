#pragma once
// The native owner of the game stream: one set-up at a time behind the operation lock, the one
// running connection, stops on request, on the host's termination or when the stream stalls, the
// session end on the host, and the cache of host clients for warm starts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/expected.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/phase/status_notifier.h"
#include "stream/phase/stream_emitters.h"
#include "stream/session/client_cache.h"
#include "stream/common/live_connection.h"
#include "stream/session/media_openers.h"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_listener.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

// What the presentation does around a stop; no-ops until the presenter exists.
struct PresentationHooks {
  std::function<bool()> is_fullscreen;       // read before every stop
  std::function<void()> hold_on_stream_end;  // every stop, also without a stream
  std::function<void()> reset_host_cursor;   // every stop, also without a stream
  std::function<void()> clear_latest_frame;  // after a connection was taken down
  RumbleSink rumble;                         // the host's controller rumble requests
};

struct StreamManagerConfig {
  std::filesystem::path identity_dir;
  PhaseEmitter emit_phase;
  // Made with the manager and handed to the presenter when it starts.
  CaptureEmitter emit_capture;
  HotkeyEmitter emit_hotkey;
  MediaOpeners media;
  PresentationHooks presentation;
  const base::Clock* clock = &base::steady_clock();
  ProbePacer* pacer = &real_pacer();
};

class StreamManager : public std::enable_shared_from_this<StreamManager> {
 public:
  static constexpr std::chrono::milliseconds kStallCheckInterval{500};
  static constexpr std::chrono::seconds kStallLimit{5};

  static std::shared_ptr<StreamManager> create(StreamManagerConfig config);
  StreamManager(const StreamManager&) = delete;
  StreamManager& operator=(const StreamManager&) = delete;

  // The token of a start arriving now: the stop requests and the stop generation as they stand. The
  // page's commands take it, and note their stops, in the order the page sent them.
  StartToken start_token() const;
  // A stream_stop arrived: raises the stop requests and the stop generation at once, so that every
  // start that arrived before gives up from now on, and calls off an engine start in progress.
  void note_stop_request();

  // Answers once the stream is live, or the set-up's error text.
  base::Expected<void, StartError> start(const StreamTarget& target, std::optional<StartToken> token);
  // Never fails; publishes "stopped". code is the end code when the stream ended by itself.
  void stop(bool end_session, const std::optional<std::string>& host, std::optional<std::int32_t> code);
  // The stop of a stream_stop whose arrival note_stop_request has noted (and counted).
  void stop_requested(bool end_session, const std::optional<std::string>& host);

  StreamPhaseEvent phase() const { return notifier_->current(); }
  // The snapshot, with the live connection's round-trip estimate when there is one.
  MetricsSnapshot metrics_snapshot();
  void forget_session(const std::string& host);
  base::Expected<void, std::string> forget_host(const std::string& host,
                                                const std::optional<std::string>& identity_key);

  void set_audio(double volume, bool muted);

  const std::filesystem::path& identity_dir() const { return config_.identity_dir; }
  const CaptureEmitter& capture_emitter() const { return config_.emit_capture; }
  const HotkeyEmitter& hotkey_emitter() const { return config_.emit_hotkey; }
  std::shared_ptr<LiveConnection> live_connection() const { return live_; }
  std::shared_ptr<StreamMetrics> metrics() const { return metrics_; }
  std::uint64_t stop_generation() const { return stop_generation_.load(std::memory_order_acquire); }

 private:
  explicit StreamManager(StreamManagerConfig config);
  base::Expected<void, StartError> start_locked(const StreamTarget& target, const std::optional<StartToken>& token);
  base::Expected<void, StartError> connect_once(const StreamTarget& target, const std::optional<StartToken>& token,
                                                const TerminationHandler& terminated);
  // The stop after its generation was raised.
  void finish_stop(bool end_session, const std::optional<std::string>& host, std::optional<std::int32_t> code);
  TerminationHandler termination_handler();
  void start_stall_watch(std::uint64_t generation, TerminationHandler terminated);

  StreamManagerConfig config_;
  std::shared_ptr<StatusNotifier> notifier_;
  std::shared_ptr<LiveConnection> live_;
  std::shared_ptr<StreamMetrics> metrics_;
  std::mutex operation_lock_;
  std::shared_ptr<std::atomic<std::uint64_t>> stop_requests_;
  mutable std::mutex last_target_mutex_;
  std::optional<StreamTarget> last_target_;
  std::atomic<std::uint64_t> stop_generation_{0};
  ClientCache client_cache_;
  std::mutex teardown_lock_;
};

}  // namespace orvane::stream
