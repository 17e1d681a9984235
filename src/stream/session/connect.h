#pragma once
// One attempt to bring a stream up for a target: reach the host (a cached client after a probe, or a
// freshly verified paired one), open the media, choose the app and settings, launch or resume, wait
// for a previous stop to finish, start the engine, and keep the connection and the host client.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/expected.h"
#include "stream/metrics/stream_metrics.h"
#include "stream/phase/status_notifier.h"
#include "stream/session/client_cache.h"
#include "stream/common/live_connection.h"
#include "stream/session/media_openers.h"
#include "stream/session/reachability.h"
#include "stream/session/start_error.h"
#include "stream/session/start_token.h"
#include "stream/session/stream_listener.h"
#include "stream/session/stream_target.h"

namespace orvane::stream {

struct ConnectInputs {
  std::shared_ptr<StatusNotifier> notifier;
  std::filesystem::path identity_dir;
  std::shared_ptr<LiveConnection> live;
  TerminationHandler terminated;
  std::shared_ptr<StreamMetrics> metrics;
  StreamTarget target;
  std::optional<StartToken> token;
  ClientCache* cache = nullptr;
  // Held by a stop while it takes a connection down; the attempt waits for it before the engine.
  std::mutex* teardown = nullptr;
  MediaOpeners media;
  RumbleSink rumble;
  const base::Clock* clock = &base::steady_clock();
  ProbePacer* pacer = &real_pacer();
};

// Success once the connection is in `live` and the client in the cache; else the failed step's error.
base::Expected<void, StartError> connect(const ConnectInputs& in);

}  // namespace orvane::stream
