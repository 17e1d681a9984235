#include "host/stream_host.hpp"

#include <utility>

#include "http/client/mod.hpp"
#include "stream/c/fatal.hpp"

namespace halvex::host {
namespace {

Err<HostError> poisoned() { return err(HostError::of(HostError::Kind::Poisoned)); }
Err<HostError> backend(HttpClientError e) { return err(HostError::backend(std::move(e))); }

}  // namespace

StreamHost::StreamHost(std::string unique_id, std::string host, uint16_t http_port, HostHttpClient client)
    : unique_id_(std::move(unique_id)), host_(std::move(host)), http_port_(http_port), client_(std::move(client)) {}

std::string StreamHost::http_address() const { return format_hostport(host_, http_port_); }

ClientInfo StreamHost::client_info() const {
  auto uuid = Uuid::random_v4();
  // The system's random source failing leaves nothing sensible to send.
  if (!uuid) stream::fatal("random source failed while drawing a request UUID: " + uuid.error());
  return ClientInfo{unique_id_, *uuid};
}

Result<Unit, HostError> StreamHost::refresh() {
  auto cache = cache_lock_.write();
  if (!cache) return poisoned();
  auto client = client_mutex_.lock();
  if (!client) return poisoned();

  const ClientInfo info = client_info();
  auto plain = client_.server_info(Scheme::Http, info, http_address());
  if (!plain) return backend(std::move(plain).error());
  server_info_ = std::move(plain).value();

  if (!paired_client_) {
    app_list_.reset();
    return Unit{};
  }

  const std::string https = format_hostport(host_, server_info_->https_port);
  auto secure = client_.server_info(Scheme::Https, info, https);
  if (!secure) return backend(std::move(secure).error());
  server_info_ = std::move(secure).value();

  auto apps = client_.app_list(info, https);
  if (!apps) return backend(std::move(apps).error());
  app_list_ = std::move(apps->apps);
  return Unit{};
}

template <class T, class Read>
Result<T, HostError> StreamHost::cached(Read read) {
  {
    auto cache = cache_lock_.read();
    if (!cache) return poisoned();
    if (server_info_) return T(read(*server_info_));
  }
  auto refreshed = refresh();
  if (!refreshed) return err(std::move(refreshed).error());
  auto cache = cache_lock_.read();
  if (!cache) return poisoned();
  // A successful refresh always stores a server info, and nothing ever removes it.
  if (!server_info_) stream::fatal("host handle: no server info after a successful refresh");
  return T(read(*server_info_));
}

Result<std::string, HostError> StreamHost::https_address() {
  return cached<std::string>(
      [this](const ServerInfoResponse& info) { return format_hostport(host_, info.https_port); });
}

Result<ServerVersion, HostError> StreamHost::app_version() {
  return cached<ServerVersion>([](const ServerInfoResponse& info) { return info.app_version; });
}

Result<std::optional<std::string>, HostError> StreamHost::gfe_version() {
  return cached<std::optional<std::string>>(
      [](const ServerInfoResponse& info) { return std::optional<std::string>(info.gfe_version); });
}

Result<ServerCodecModeSupport, HostError> StreamHost::server_codec_mode_support() {
  return cached<ServerCodecModeSupport>(
      [](const ServerInfoResponse& info) { return info.server_codec_mode_support; });
}

Result<uint32_t, HostError> StreamHost::current_game() {
  return cached<uint32_t>([](const ServerInfoResponse& info) { return info.current_game; });
}

Result<std::optional<ApolloPermissions>, HostError> StreamHost::apollo_permissions() {
  {
    auto cache = cache_lock_.read();
    if (!cache) return poisoned();
    if (!paired_client_) return err(HostError::of(HostError::Kind::Unauthenticated));
  }
  return cached<std::optional<ApolloPermissions>>(
      [](const ServerInfoResponse& info) { return info.apollo_permissions; });
}

Result<std::vector<App>, HostError> StreamHost::app_list() {
  while (true) {
    {
      auto cache = cache_lock_.read();
      if (!cache) return poisoned();
      if (!paired_client_) return err(HostError::of(HostError::Kind::Unauthenticated));
      if (app_list_) return *app_list_;
    }
    // A paired refresh either stores an app list or fails, so this runs at most once unless
    // another thread changes the pairing in between.
    auto refreshed = refresh();
    if (!refreshed) return err(std::move(refreshed).error());
  }
}

Result<stream::HostConnectInfo, HostError> StreamHost::launch_or_resume(AppId app_id,
                                                                        const stream::StreamSettings& settings,
                                                                        const std::array<uint8_t, 16>& rikey,
                                                                        uint32_t rikeyid, std::string_view extra_query,
                                                                        bool force_resume) {
  std::string address = host_;
  HALVEX_TRY(https, https_address());

  bool resume = force_resume;
  if (!resume) {
    HALVEX_TRY(game, current_game());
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
    auto client = client_mutex_.lock();
    if (!client) return poisoned();
    const ClientInfo info = client_info();
    if (resume) {
      auto reply = client_.resume(info, https, request);
      if (!reply) return backend(std::move(reply).error());
      if (reply->resume == 0) return err(HostError::of(HostError::Kind::ResumeRefused));
      session_url = std::move(reply->rtsp_session_url);
    } else {
      auto reply = client_.launch(info, https, request);
      if (!reply) return backend(std::move(reply).error());
      session_url = std::move(reply->rtsp_session_url);
    }
  }

  HALVEX_TRY(version, app_version());
  HALVEX_TRY(codecs, server_codec_mode_support());
  HALVEX_TRY(gfe, gfe_version());
  HALVEX_TRY(permissions, apollo_permissions());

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

Result<std::optional<PairedClient>, HostError> StreamHost::paired_client() {
  auto cache = cache_lock_.read();
  if (!cache) return poisoned();
  return paired_client_;
}

Result<Unit, HostError> StreamHost::record_pairing(PairedClient paired) {
  auto cache = cache_lock_.write();
  if (!cache) return poisoned();
  paired_client_ = std::move(paired);
  return Unit{};
}

Result<Unit, HostError> StreamHost::replace_client(HostHttpClient client) {
  auto guard = client_mutex_.lock();
  if (!guard) return poisoned();
  client_ = std::move(client);
  return Unit{};
}

Result<Unit, HostError> StreamHost::install_pairing(HostHttpClient client, PairedClient paired) {
  auto cache = cache_lock_.write();
  if (!cache) return poisoned();
  auto guard = client_mutex_.lock();
  if (!guard) return poisoned();
  client_ = std::move(client);
  paired_client_ = std::move(paired);
  return Unit{};
}

}  // namespace halvex::host
