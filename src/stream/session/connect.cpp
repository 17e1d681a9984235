/*
 * A start takes the warm path when the cache holds a client for the host and key, and the cold
 * path through paired_client otherwise. A warm start whose resume is refused turns cold midway,
 * keeping the media, key and key id it already has. Nothing is published to live or the cache
 * until the engine runs, so each early return leaves only locals to clean up. The token is asked
 * again before the slow or lasting steps.
 */
#include "stream/session/connect.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <base/random_bytes.h>

#include "logging/log.h"
#include "stream/bindings/core_texts.hpp"
#include "stream/session/cancelled_check.h"
#include "stream/session/host_client.h"
#include "stream/session/host_probe.h"
#include "stream/session/session_texts.h"
#include "stream/session/stream_choices.h"

namespace orvane::stream {

namespace {

std::uint32_t random_key_id() {
  std::array<std::uint8_t, 4> bytes{};
  base::random_bytes(bytes);
  std::uint32_t id = 0;
  std::memcpy(&id, bytes.data(), sizeof id);  // the machine's (little-endian) byte order
  return id;
}

}  // namespace

base::Expected<void, StartError> connect(const ConnectInputs& in) {
  const StreamTarget& target = in.target;
  in.notifier->publish(PhaseConnecting{texts::kDetailHostInfo});
  const std::uint64_t t0 = in.clock->now_ms();
  auto since_start = [&] { return in.clock->now_ms() - t0; };

  std::shared_ptr<halvex::host::StreamHost> client = in.cache->lookup(target.host, target.identity_key);
  bool warm = client != nullptr;
  if (warm) {
    if (auto probed = probe_host(target, in.token, *in.pacer); !probed) {
      // A cancelled probe says nothing about the host, so the entry stays for the next start;
      // after any other failure the next start does the full set-up.
      if (probed.error().kind != StartErrorKind::Abandoned) in.cache->remove(target.host);
      return base::unexpected(probed.error());
    }
    // The cached handle's requests answer to this start's stops now.
    client->set_cancel(cancel_check(in.token));
  } else {
    client = ORVANE_TRY(paired_client(in.identity_dir, target, in.token, *in.pacer));
  }
  const std::uint64_t t1 = since_start();

  auto instance = halvex::stream::acquire_instance();
  const VideoBackend backend = video_backend_from(std::getenv("ORVANE_VIDEO_BACKEND"));
  // The decoders are opened before anything is launched, so a machine that cannot decode fails
  // without having opened a session on the host.
  auto video = in.media.open_video(in.metrics, backend, pixel_count(target));
  if (!video) return start_failure(StartErrorKind::VideoDecoder, video.error());
  auto audio = in.media.open_audio();
  if (!audio) return start_failure(StartErrorKind::AudioDecoder, audio.error());
  const std::uint32_t formats = requested_formats(target, in.media.hevc_decoder_available());
  auto chosen = ORVANE_TRY(choose_app(*client, target, formats));

  // Drawn anew for each attempt; a refused resume and the launch after it use the same key and id.
  std::array<std::uint8_t, 16> key{};
  base::random_bytes(key);
  const std::uint32_t key_id = random_key_id();
  // Last look at the token before the host is asked to open or resume a session.
  ORVANE_TRY(check_cancelled(in.token));
  in.notifier->publish(PhaseConnecting{texts::kDetailOpening});
  const std::uint64_t t2 = since_start();
  const std::string_view query = halvex::stream::launch_query_parameters();

  std::optional<halvex::stream::HostConnectInfo> launched;
  if (warm) {
    // The last argument is true only here, for a warm client; the launch further down passes
    // false.
    auto resumed = client->launch_or_resume(chosen.app.id, chosen.settings, key, key_id, query, true);
    if (resumed) {
      launched = std::move(*resumed);
    } else {
      logging::info("stream", target.host + " açık oturumu devam ettirmedi (" + resumed.error().text() +
                                  "); makine baştan tanınıyor");
      // Dropped before pairing again, so if that fails too, the next start does not find the
      // refused client.
      in.cache->remove(target.host);
      ORVANE_TRY(check_cancelled(in.token));
      client = ORVANE_TRY(paired_client(in.identity_dir, target, in.token, *in.pacer));
      // Asked again because the app and settings in hand came from the client just replaced.
      chosen = ORVANE_TRY(choose_app(*client, target, formats));
      warm = false;
    }
  }
  // Reached by a cold start, and by a warm one whose resume was refused.
  if (!launched) {
    auto started = client->launch_or_resume(chosen.app.id, chosen.settings, key, key_id, query, false);
    if (!started) return start_failure(StartErrorKind::LaunchFailed, started.error().text());
    launched = std::move(*started);
  }
  const std::uint64_t t3 = since_start();

  // The lock in the scope below is released at once: it only blocks until a running stop lets go
  // of teardown, and is not held while the engine starts.
  StreamListener listener(in.notifier, in.terminated, in.metrics, in.rumble, in.token);
  { std::lock_guard wait_for_teardown(*in.teardown); }
  const std::uint64_t t4 = since_start();

  // The launch result and both decoders are moved in, so they cannot be used again after this
  // call. Each listener argument is its own copy.
  auto connection = halvex::stream::start_connection(
      instance, std::move(*launched), chosen.settings, std::make_unique<StreamListener>(listener),
      std::make_unique<StreamListener>(listener), std::move(*video), std::move(*audio), cancel_check(in.token));
  if (!connection) return start_failure(StartErrorKind::ConnectFailed, connection.error().text());
  {
    // The mutex covers only the hand-over, not the slow start before it.
    std::lock_guard lock(in.live->mutex);
    in.live->connection.emplace(std::move(*connection));
  }
  // Stored only after the connection is live, so a new entry is a client that has brought up a
  // stream. A warm start stores the same client again.
  in.cache->insert(target.host, target.identity_key, client);

  const std::uint64_t total = since_start();
  // The stream share includes the teardown wait: with t2 = 500, t3 = 1700, t4 = 1900 and a total
  // of 2500, login took 1200 ms and the stream 800, of which 200 were waiting.
  logging::info("stream", "stream canlı: " + target.host + " / " + chosen.app.title + " (" + std::to_string(total) +
                              " ms: bağlantı+makine bilgisi " + std::to_string(t1) + ", hazırlık " +
                              std::to_string(t2 - t1) + ", oturum açma " + std::to_string(t3 - t2) + ", akış " +
                              std::to_string(total - t3) + "; " + (warm ? "sıcak geçiş" : "tam kurulum") +
                              ", kapanış bekleyişi " + std::to_string(t4 - t3) + " ms)");
  return {};
}

}  // namespace orvane::stream
