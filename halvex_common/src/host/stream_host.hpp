#pragma once
// The application's handle on one streaming host: how to reach it, one request at a time, and
// the host's last server info and app list.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <base/expected.h>

#include "crypto/pem.hpp"
#include "host/host_error.hpp"
#include "http/client/pinned_tls.hpp"
#include "http/client/transport.hpp"
#include "http/launch.hpp"
#include "http/server_info.hpp"
#include "stream/bindings/connection.hpp"

namespace halvex::host {

// What this client and the host agreed on when they paired.
struct PairedClient {
  PemBlock client_certificate;
  PemBlock client_private_key;
  ServerIdentifier server_certificate;
};

// Shared between threads (hold it in a shared_ptr). Lock order: the cache's read-write lock
// before the client mutex; nothing takes the read-write lock while holding the client mutex.
class StreamHost {
 public:
  // Nothing cached, not paired. http_port is the host's plain HTTP port (47989 unless the user
  // named another).
  StreamHost(std::string unique_id, std::string host, uint16_t http_port, HostHttpClient client);
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  const std::string& unique_id() const { return unique_id_; }
  const std::string& host() const { return host_; }
  uint16_t http_port() const { return http_port_; }
  // The host and the HTTP port as a URL authority (an IPv6 literal in brackets).
  std::string http_address() const;

  // Re-reads the server info over HTTP and, when paired, over HTTPS with the app list.
  base::Expected<void, HostError> refresh();

  // Cached facts; each refreshes first when no server info is cached yet.
  base::Expected<std::string, HostError> https_address();
  base::Expected<ServerVersion, HostError> app_version();
  base::Expected<std::optional<std::string>, HostError> gfe_version();
  base::Expected<ServerCodecModeSupport, HostError> server_codec_mode_support();
  // The id of the app the host runs, 0 for none.
  base::Expected<uint32_t, HostError> current_game();
  // Unauthenticated while not paired.
  base::Expected<std::optional<ApolloPermissions>, HostError> apollo_permissions();
  // Unauthenticated while not paired; refreshes first when no app list is cached.
  base::Expected<std::vector<App>, HostError> app_list();

  // Resumes the running app (always when force_resume) or launches app_id, over HTTPS.
  // extra_query is the streaming core's launch query suffix.
  base::Expected<stream::HostConnectInfo, HostError> launch_or_resume(AppId app_id,
                                                                      const stream::StreamSettings& settings,
                                                                      const std::array<uint8_t, 16>& rikey,
                                                                      uint32_t rikeyid, std::string_view extra_query,
                                                                      bool force_resume);

  // The pairing as recorded, absent while not paired.
  std::optional<PairedClient> paired_client();
  // Records a pairing made with the host; HTTPS reads start with the next refresh.
  void record_pairing(PairedClient paired);
  // Both at once, so that no refresh runs between the two.
  void install_pairing(HostHttpClient client, PairedClient paired);
  // From now on every request of this handle, also through a client it is given later, ends as
  // abandoned once check answers true (HostHttpClient::with_cancel). Each user of a shared handle
  // sets its own check before its first request.
  void set_cancel(CancelCheck check);

  // Runs f(const HostHttpClient&) while holding the client mutex, for requests the handle has no
  // operation of its own for (cancel, for instance). f must not call back into this handle.
  template <class F>
  auto with_client(F&& f) -> base::Expected<std::invoke_result_t<F, const HostHttpClient&>, HostError> {
    std::lock_guard guard(client_mutex_);
    return f(static_cast<const HostHttpClient&>(client_));
  }

 private:
  // A copy of one fact of the cached server info, refreshing first when there is none.
  template <class T, class Read>
  base::Expected<T, HostError> cached(Read read);
  // A ClientInfo for one operation: the unique id and a fresh random UUID.
  ClientInfo client_info() const;

  const std::string unique_id_;
  const std::string host_;
  const uint16_t http_port_;

  std::mutex client_mutex_;
  HostHttpClient client_;  // guarded by client_mutex_
  CancelCheck cancel_;     // guarded by client_mutex_

  std::shared_mutex cache_lock_;
  // Guarded by cache_lock_.
  std::optional<PairedClient> paired_client_;
  std::optional<ServerInfoResponse> server_info_;
  std::optional<std::vector<App>> app_list_;
};

}  // namespace halvex::host
