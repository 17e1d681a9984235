/*
 * Maps typed requests to GETs and their replies to typed results. A HostHttpClient method passes a
 * request object to detail::send, which builds the URL, fetches it through get_body, parses the
 * body with the request type's read and logs the steps. Failures at any of these stages come back
 * as an HttpClientError. The client's settings are changed by making copies, so a client in use by
 * one caller is not altered by another's with_time_limit or with_cancel.
 */
#pragma once
// The streaming host's HTTP client: one blocking GET per request, over plain HTTP or over HTTPS
// pinned to the host certificate learned in pairing.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json_quote.h>

#include "cancel_check.hpp"
#include "crypto/pem.hpp"
#include "http/client/client_error.hpp"
#include "http/client/pinned_tls.hpp"
#include "http/client_info.hpp"
#include "http/launch.hpp"
#include "http/pair_messages.hpp"
#include "http/request_url.hpp"
#include "http/server_info.hpp"
#include "log.hpp"

namespace halvex {

// Decides the URL's scheme and the span name only. Whether the host is compared with a pin depends
// on the client's TLS material.
enum class Scheme { Http, Https };

// Upper bound of a reply body, exclusive.
inline constexpr size_t kMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestTimeLimit{10'000};
inline constexpr std::chrono::milliseconds kPairingTimeLimit{90'000};

// Shows what send needs from a request type: kPath, kLogBody, Reply and read, with write_query for
// its own parameters, of which this one has none.
struct ServerInfoRequest {
  static constexpr std::string_view kPath = "/serverinfo";
  // True puts the whole reply body in the debug log; a type whose replies hold secrets must say
  // false.
  static constexpr bool kLogBody = true;
  using Reply = ServerInfoResponse;
  void write_query(QueryWriter&) const {}
  static base::Expected<Reply, ResponseError> read(std::string_view body) { return parse_server_info(body); }
};

// Copies share one immutable TLS material, and the request methods are const, so they leave the
// client's settings as they were.
class HostHttpClient {
 public:
  // Without certificates; 10 s per request.
  HostHttpClient();
  // Without certificates; 90 s per request, for the plain-HTTP steps of pairing.
  static HostHttpClient host_agent_config();
  // Presents the client certificate and trusts only host_certificate; 10 s per request.
  static base::Expected<HostHttpClient, HttpClientError> with_certificates(const PemBlock& private_key,
                                                                           const PemBlock& certificate,
                                                                           const PemBlock& host_certificate);
  // A copy with another time limit.
  HostHttpClient with_time_limit(std::chrono::milliseconds limit) const;
  // A copy whose requests end, abandoned, as soon as check answers true (asked at every wait).
  HostHttpClient with_cancel(CancelCheck check) const;

  std::chrono::milliseconds time_limit() const { return time_limit_; }
  // May be empty, which means that the requests cannot be called off.
  const CancelCheck& cancel_check() const { return cancel_; }
  // False for clients from the constructor or host_agent_config, and for copies of those.
  bool has_pinned_certificate() const { return tls_ != nullptr; }

  base::Expected<ServerInfoResponse, HttpClientError> server_info(Scheme scheme, ClientInfo info,
                                                                  std::string_view hostport) const;
  base::Expected<PairResponse, HttpClientError> pair(Scheme scheme, ClientInfo info, std::string_view hostport,
                                                     const PairRequest& request) const;
  base::Expected<UnpairResponse, HttpClientError> unpair(ClientInfo info, std::string_view hostport) const;
  base::Expected<CancelResponse, HttpClientError> cancel(ClientInfo info, std::string_view hostport) const;
  base::Expected<LaunchResponse, HttpClientError> launch(ClientInfo info, std::string_view hostport,
                                                         const LaunchRequest& request) const;
  base::Expected<ResumeResponse, HttpClientError> resume(ClientInfo info, std::string_view hostport,
                                                         const LaunchRequest& request) const;
  base::Expected<AppListResponse, HttpClientError> app_list(ClientInfo info, std::string_view hostport) const;

  // The body of a GET of url, within the time limit; the request's own span name.
  base::Expected<std::string, HttpClientError> get_body(const std::string& url, std::string_view span) const;

 private:
  std::chrono::milliseconds time_limit_;
  // Null when the client was made without certificates. The pointee is const because copies of the
  // client share it.
  std::shared_ptr<const PinnedTlsMaterial> tls_;
  CancelCheck cancel_;
};

// Failures are logged under the first target, the progress of a request under the second.
inline constexpr std::string_view kClientSpanTarget = "halvex::client::curl";
inline constexpr std::string_view kClientEventTarget = "halvex_common::http::client::curl";

namespace detail {
// The single path for typed requests. Each step starts only if the one before succeeded, and each
// failure passes through fail, so it is logged once and then returned.
template <class Request>
base::Expected<typename Request::Reply, HttpClientError> send(const HostHttpClient& client, Scheme scheme,
                                                              ClientInfo info, std::string_view hostport,
                                                              const Request& request) {
  const std::string_view span = scheme == Scheme::Http ? "send_http" : "send_https";
  // The span's fields: every record of the request carries them, its error line too.
  const std::vector<log::Field> span_fields{
      {"client_info", to_string(info)}, {"hostport", std::string(hostport)}, {"path", std::string(Request::kPath)}};
  // Copies the span's fields for each record, as log::emit is given the list to keep and the next
  // record needs them again.
  auto record = [&](log::Level level, std::string_view target, std::string_view message, log::Field field) {
    std::vector<log::Field> fields = span_fields;
    fields.push_back(std::move(field));
    log::emit(level, target, span, message, std::move(fields));
  };
  // The text is taken before the error is moved out. Returning Unexpected lets the same lambda
  // serve whatever Reply type is in use.
  auto fail = [&](HttpClientError e) -> base::Unexpected<HttpClientError> {
    record(log::Level::Error, kClientSpanTarget, {}, {"error", e.text()});
    return base::unexpected(std::move(e));
  };
  auto url = build_url(scheme == Scheme::Http ? "http" : "https", hostport, info, request);
  // A URL that cannot be built is an Http error, and nothing has been sent by then.
  if (!url) return fail(HttpClientError::http(url.error()));
  // The query is left out of the log because it can carry the remote-input key.
  record(log::Level::Debug, kClientEventTarget, "sending request", {"url", url_without_query(*url)});
  auto body = client.get_body(*url, span);
  if (!body) return fail(std::move(body).error());
  if constexpr (Request::kLogBody) {
    record(log::Level::Debug, kClientEventTarget, "received response", {"response", base::json_quote(*body)});
  } else {
    // Only the size is logged: a body of 512 bytes appears as "<512 bytes withheld>".
    record(log::Level::Debug, kClientEventTarget, "received response",
           {"response", "<" + std::to_string(body->size()) + " bytes withheld>"});
  }
  auto reply = Request::read(*body);
  // The transfer succeeded here, so a body that cannot be read becomes a Parse error, with no
  // status and no connection_lost.
  if (!reply) {
    return fail(HttpClientError::parsing(std::move(reply).error()));
  }
  // Each Reply type therefore needs a to_string, even one whose raw body is withheld above.
  record(log::Level::Trace, kClientEventTarget, "parsed response", {"parsed_response", to_string(*reply)});
  return std::move(reply).value();
}
}  // namespace detail

// Callers name the scheme by choosing this function or send_https; the request type is deduced
// from the argument.
template <class Request>
base::Expected<typename Request::Reply, HttpClientError> send_http(const HostHttpClient& client, ClientInfo info,
                                                                   std::string_view hostport, const Request& request) {
  return detail::send(client, Scheme::Http, std::move(info), hostport, request);
}

template <class Request>
base::Expected<typename Request::Reply, HttpClientError> send_https(const HostHttpClient& client, ClientInfo info,
                                                                    std::string_view hostport, const Request& request) {
  return detail::send(client, Scheme::Https, std::move(info), hostport, request);
}

}  // namespace halvex
