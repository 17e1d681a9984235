/*
 * Answers questions about one host from a cached server info and sends the launch or resume
 * request. The getters go through cached, which calls refresh only while no server info is stored.
 * Requests made here hold the client mutex until they end, so they run one at a time; refresh also
 * holds the cache lock exclusively, so readers of the cache wait for its network calls. Nothing
 * ages the cache: a caller that needs current facts calls refresh itself.
 */
#include "host/stream_host.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <base/fatal.h>

#include "http/request_url.hpp"

namespace halvex::host {
namespace {

base::Unexpected<HostError> backend(HttpClientError e) {
  return base::unexpected(HostError::backend(std::move(e)));
}

}  // namespace

StreamHost::StreamHost(std::string unique_id, std::string host, uint16_t http_port, HostHttpClient client)
    : unique_id_(std::move(unique_id)), host_(std::move(host)), http_port_(http_port), client_(std::move(client)) {}

std::string StreamHost::http_address() const {
  return format_hostport(host_, http_port_);
}

// The UUID differs on each call, so an operation of several requests takes one ClientInfo and
// passes it to all of them, as refresh does.
ClientInfo StreamHost::client_info() const {
  return ClientInfo{unique_id_, Uuid::random_v4()};
}

base::Expected<void, HostError> StreamHost::refresh() {
  // Cache lock first, then client mutex, as in install_pairing; the opposite order in either place
  // could deadlock the two.
  std::unique_lock cache(cache_lock_);
  std::lock_guard client(client_mutex_);

  const ClientInfo info = client_info();
  auto plain = client_.server_info(Scheme::Http, info, http_address());
  if (!plain) return backend(std::move(plain).error());
  // Stored before the HTTPS steps, which take https_port from it. If one of them fails, this HTTP
  // answer stays cached and the app list keeps its earlier value.
  server_info_ = std::move(plain).value();

  if (!paired_client_) {
    app_list_.reset();
    return {};
  }

  // Both HTTPS requests use this one address, built from the HTTP answer before the HTTPS answer
  // replaces it.
  const std::string https = format_hostport(host_, server_info_->https_port);
  auto secure = client_.server_info(Scheme::Https, info, https);
  if (!secure) return backend(std::move(secure).error());
  server_info_ = std::move(secure).value();

  auto apps = client_.app_list(info, https);
  if (!apps) return backend(std::move(apps).error());
  app_list_ = std::move(apps->apps);
  return {};
}

template <class T, class Read>
base::Expected<T, HostError> StreamHost::cached(Read read) {
  {
    // The shared lock must end with this block: refresh takes the same lock exclusively, and a
    // thread that still held it shared would deadlock on itself.
    std::shared_lock cache(cache_lock_);
    // The copy is made under the lock, because another thread's refresh may replace server_info_
    // once it is released.
    if (server_info_) return T(read(*server_info_));
  }
  auto refreshed = refresh();
  if (!refreshed) return base::unexpected(std::move(refreshed).error());
  std::shared_lock cache(cache_lock_);
  // A successful refresh always stores a server info, and nothing ever removes it.
  if (!server_info_) base::fatal("host handle: no server info after a successful refresh");
  return T(read(*server_info_));
}

base::Expected<std::string, HostError> StreamHost::https_address() {
  return cached<std::string>(
      [this](const ServerInfoResponse& info) { return format_hostport(host_, info.https_port); });
}

base::Expected<ServerVersion, HostError> StreamHost::app_version() {
  return cached<ServerVersion>([](const ServerInfoResponse& info) { return info.app_version; });
}

base::Expected<std::optional<std::string>, HostError> StreamHost::gfe_version() {
  return cached<std::optional<std::string>>(
      [](const ServerInfoResponse& info) { return std::optional<std::string>(info.gfe_version); });
}

base::Expected<ServerCodecModeSupport, HostError> StreamHost::server_codec_mode_support() {
  return cached<ServerCodecModeSupport>([](const ServerInfoResponse& info) { return info.server_codec_mode_support; });
}

base::Expected<uint32_t, HostError> StreamHost::current_game() {
  return cached<uint32_t>([](const ServerInfoResponse& info) { return info.current_game; });
}

base::Expected<std::optional<ApolloPermissions>, HostError> StreamHost::apollo_permissions() {
  {
    // Released before cached runs, since a thread must not lock a shared_mutex it already holds.
    std::shared_lock cache(cache_lock_);
    if (!paired_client_) return base::unexpected(HostError::of(HostError::Kind::Unauthenticated));
  }
  return cached<std::optional<ApolloPermissions>>(
      [](const ServerInfoResponse& info) { return info.apollo_permissions; });
}

base::Expected<std::vector<App>, HostError> StreamHost::app_list() {
  while (true) {
    {
      std::shared_lock cache(cache_lock_);
      if (!paired_client_) return base::unexpected(HostError::of(HostError::Kind::Unauthenticated));
      if (app_list_) return *app_list_;
    }
    // A paired refresh either stores an app list or fails, so this runs at most once unless
    // another thread changes the pairing in between.
    auto refreshed = refresh();
    if (!refreshed) return base::unexpected(std::move(refreshed).error());
  }
}

base::Expected<stream::HostConnectInfo, HostError> StreamHost::launch_or_resume(
    AppId app_id, const stream::StreamSettings& settings, const std::array<uint8_t, 16>& rikey, uint32_t rikeyid,
    std::string_view extra_query, bool force_resume) {
  // The bare host without a port, for the returned info; https below carries the port as well and
  // serves the request.
  std::string address = host_;
  auto https = ORVANE_TRY(https_address());

  // A forced resume skips the lookup. Otherwise the cached game id decides: 0 launches app_id, any
  // other value resumes.
  bool resume = force_resume;
  if (!resume) {
    auto game = ORVANE_TRY(current_game());
    resume = game != 0;
  }

  LaunchRequest request;
  request.extra_parameters = std::string(extra_query);
  request.app_id = app_id;
  request.width = static_cast<uint32_t>(settings.width);
  request.height = static_cast<uint32_t>(settings.height);
  request.fps = static_cast<uint32_t>(settings.fps);
  request.sops = settings.sops;
  request.hdr = settings.hdr;
  request.local_audio_play_mode = settings.local_audio_play_mode;
  request.gcpersist = settings.gcpersist;
  request.remote_controllers_bitmap = settings.remote_controllers_bitmap;
  request.audio_channel_mask = static_cast<uint32_t>(settings.audio_channel_mask);
  request.audio_channels = static_cast<uint32_t>(settings.audio_channels);
  request.rikey = rikey;
  request.rikeyid = rikeyid;

  std::optional<std::string> session_url;
  {
    // Only the client mutex is held here. The cached getters stay outside this block: they take
    // the cache lock, which would break the lock order, and a refresh from them would lock this
    // mutex a second time.
    std::lock_guard client(client_mutex_);
    const ClientInfo info = client_info();
    if (resume) {
      auto reply = client_.resume(info, https, request);
      if (!reply) return backend(std::move(reply).error());
      // A reply that was read without error can still carry 0, which counts as a refusal by the
      // host and not as a Backend error.
      if (reply->resume == 0) return base::unexpected(HostError::of(HostError::Kind::ResumeRefused));
      session_url = std::move(reply->rtsp_session_url);
    } else {
      auto reply = client_.launch(info, https, request);
      if (!reply) return backend(std::move(reply).error());
      session_url = std::move(reply->rtsp_session_url);
    }
  }

  // These read the server info that https_address already made sure of. It may be replaced but is
  // not cleared, so no refresh is started here.
  auto version = ORVANE_TRY(app_version());
  auto codecs = ORVANE_TRY(server_codec_mode_support());
  auto gfe = ORVANE_TRY(gfe_version());
  auto permissions = ORVANE_TRY(apollo_permissions());

  stream::HostConnectInfo info;
  info.address = std::move(address);
  info.gfe_version = std::move(gfe);
  info.rtsp_session_url = std::move(session_url);
  info.apollo_permissions = permissions;
  info.app_version = version;
  info.server_codec_mode_support = codecs.bits;
  info.rikey = rikey;
  info.rikeyid = rikeyid;
  return info;
}

std::optional<PairedClient> StreamHost::paired_client() {
  std::shared_lock cache(cache_lock_);
  return paired_client_;
}

// Leaves the client and the cached facts alone; install_pairing is the one that also swaps the
// client.
void StreamHost::record_pairing(PairedClient paired) {
  std::unique_lock cache(cache_lock_);
  paired_client_ = std::move(paired);
}

void StreamHost::install_pairing(HostHttpClient client, PairedClient paired) {
  std::unique_lock cache(cache_lock_);
  std::lock_guard guard(client_mutex_);
  // A check set earlier has to carry over to the new client, or its requests could no longer be
  // abandoned.
  client_ = cancel_ ? client.with_cancel(cancel_) : std::move(client);
  paired_client_ = std::move(paired);
}

void StreamHost::set_cancel(CancelCheck check) {
  // Waits for a request in progress to end, so a new check takes effect from the next request on.
  std::lock_guard guard(client_mutex_);
  cancel_ = std::move(check);
  client_ = client_.with_cancel(cancel_);
}

}  // namespace halvex::host
