/*
 * Carries out the client's GETs with libcurl. The typed calls at the end go through detail::send,
 * which comes back to get_body for the transfer itself. get_body sets up a new curl handle, lets
 * perform drive it, and meanwhile on_header and on_body gather the reply in a Transfer. Afterwards
 * it sorts the outcome into one HttpClientError or returns the body as UTF-8. A request keeps its
 * state in locals, so const calls on one client share only the limit, the TLS material and the
 * cancel check.
 */
#include "http/client/transport.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "http/reply_fields.hpp"

namespace halvex {
namespace {

// Several threads may send their first request at the same moment; call_once makes the others wait
// until curl's process-wide setup is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Failures of the connection itself, or a reply it cut short. curl has no code of its own for a
// TLS handshake whose connection closed: its message names the TLS library's SSL_ERROR_SYSCALL.
bool lost_connection(CURLcode rc, std::string_view detail) {
  // A timeout is not counted here, since get_body reports it in timed_out. A handshake that fails
  // for a reason other than a closed connection also gives false.
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return true;
    case CURLE_SSL_CONNECT_ERROR: return detail.find("SSL_ERROR_SYSCALL") != std::string_view::npos;
    default: return false;
  }
}

// Runs the transfer to its end, looking at the cancel check (when there is one) between short waits;
// the transfer's result, or absent when the check called it off.
std::optional<CURLcode> perform(CURL* c, const CancelCheck& cancelled) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  // A failed setup needs a curl code, because an absent result means that the check called the
  // request off.
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // With a single transfer added, 0 running means it has ended. Its own result comes from the
    // message queue; curl_multi_perform reports only errors of the multi handle.
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi.get(), &left);
      result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
      break;
    }
    // Asked after the test for the end, so a transfer that has already finished keeps its result
    // even if the check would now answer true.
    if (cancelled && cancelled()) break;
    // Returns early when the socket has something to do. Otherwise the interval limits how long a
    // cancel can go unnoticed.
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kCancelCheckInterval.count()), nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // Every way out of the loop comes through here: the easy handle must leave the multi handle
  // before either is cleaned up.
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

// What one request collects while curl runs it.
struct Transfer {
  // Lets on_body ask for the reply status while the transfer is still running.
  CURL* curl = nullptr;
  std::string body;
  bool checked_status = false;
  // 0 until on_body meets a refused status; a refused reply without a body leaves it at 0.
  long refused_status = 0;
  bool too_long = false;
  bool header_ended = false;  // the blank line after the last reply's header lines came
};

// Both ends count: 400 and 599 are refused, 399 and 600 are not.
bool refused(long status) {
  return status >= 400 && status <= 599;
}

// curl calls this for each piece of the body. Returning anything but the piece's size ends the
// transfer with a write error, so the reason is kept in the Transfer for get_body to read.
size_t on_body(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const size_t n = size * count;
  if (!t->checked_status) {
    // A refused reply's body is never read.
    t->checked_status = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (refused(status)) {
      t->refused_status = status;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Tested before the append, so the buffer never reaches the limit: a body of 10,485,759 bytes
  // passes, one of 10,485,760 does not.
  if (t->body.size() + n >= kMaxBodyBytes) {
    t->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

// curl hands over one whole header line per call, the status line and the closing blank line
// included.
size_t on_header(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::string_view line(data, size * count);
  // An interim reply's header is followed by the final reply's.
  if (line.substr(0, 5) == "HTTP/") t->header_ended = false;
  // For a 100 reply followed by a 200 the flag goes true, false, true; a connection closed inside
  // the second header leaves it false.
  if (line == "\r\n" || line == "\n") t->header_ended = true;
  return size * count;
}

std::string status_text(long status) {
  return std::string(kStatusPrefix) + std::to_string(status);
}

}  // namespace

// tls_ stays null, so requests from this client present no certificate and compare none.
HostHttpClient::HostHttpClient() : time_limit_(kRequestTimeLimit) {}

HostHttpClient HostHttpClient::host_agent_config() {
  return HostHttpClient().with_time_limit(kPairingTimeLimit);
}

HostHttpClient HostHttpClient::with_time_limit(std::chrono::milliseconds limit) const {
  // The copy shares the TLS material through its pointer and keeps the cancel check; the original
  // is unchanged.
  HostHttpClient copy = *this;
  copy.time_limit_ = limit;
  return copy;
}

HostHttpClient HostHttpClient::with_cancel(CancelCheck check) const {
  HostHttpClient copy = *this;
  copy.cancel_ = std::move(check);
  return copy;
}

base::Expected<HostHttpClient, HttpClientError> HostHttpClient::with_certificates(const PemBlock& private_key,
                                                                                  const PemBlock& certificate,
                                                                                  const PemBlock& host_certificate) {
  constexpr std::string_view span = "with_certificates";
  // The key goes through a PEM private-key reader: only these labels name a private key.
  if (private_key.label != "PRIVATE KEY" && private_key.label != "RSA PRIVATE KEY" &&
      private_key.label != "EC PRIVATE KEY") {
    auto e = HttpClientError::transport(std::string(kNoPrivateKey));
    log::emit(log::Level::Error, kClientSpanTarget, span, {}, {{"error", e.text()}});
    return base::unexpected(std::move(e));
  }
  auto material = std::make_shared<PinnedTlsMaterial>();
  // The bytes are stored as they are. A key or certificate that OpenSSL cannot use is noticed only
  // when an HTTPS request connects, as InvalidClientKey or InvalidClientCertificate.
  material->client_certificate_der = certificate.contents;
  material->client_key_der = private_key.contents;
  material->pinned_certificate_der = host_certificate.contents;
  HostHttpClient client;
  client.tls_ = std::move(material);
  return client;
}

// The outcome is examined in a fixed order: called off, TLS failure, refused status, body too
// long, other curl errors, header cut short. The earlier causes can also surface as a general curl
// code, so testing rc first would hide them.
base::Expected<std::string, HttpClientError> HostHttpClient::get_body(const std::string& url, std::string_view) const {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return base::unexpected(HttpClientError::transport(std::string(kNoTransfer)));
  CURL* c = curl.get();
  Transfer transfer;
  transfer.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Holds a reference to the material for as long as the request runs and starts with no failure
  // recorded.
  PinnedTlsState tls_state{tls_};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A launch query carries the remote-input key: a redirect would hand it to another server.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The host is reached directly; no proxy from the environment sees these requests.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its timeouts, which does not work with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The limit covers the whole transfer, from connecting to the last byte of the body.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_.count()));
  // One connection per request, never reused.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  // Without material this block is skipped and curl's own certificate checks stay in force for an
  // https URL.
  if (tls_) {
    // No authority vouches for a host: curl's chain and name checks are replaced by the pinned
    // comparison that configure_pinned_tls installs, under which nothing else is trusted.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, configure_pinned_tls);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &tls_state);
  }

  const std::optional<CURLcode> performed = perform(c, cancel_);
  if (!performed) {
    auto e = HttpClientError::transport(std::string(kAbandoned));
    e.abandoned = true;
    return base::unexpected(std::move(e));
  }
  const CURLcode rc = *performed;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  // curl's code says only that the TLS setup or handshake failed; the state names the cause.
  if (tls_state.failure != TlsFailure::None) {
    auto e = HttpClientError::transport(std::string(kTlsPrefix) + std::string(error_text(tls_state.failure)));
    e.tls = tls_state.failure;
    return base::unexpected(std::move(e));
  }
  // A refused reply is noticed in two places. A 401 with a body is stopped by on_body, while a 401
  // with an empty body never reaches it and ends as CURLE_OK, so the status itself is tested too.
  if (transfer.refused_status || (rc == CURLE_OK && refused(status))) {
    long s = transfer.refused_status ? transfer.refused_status : status;
    auto e = HttpClientError::transport(status_text(s));
    e.status = s;
    return base::unexpected(std::move(e));
  }
  if (transfer.too_long) {
    return base::unexpected(
        HttpClientError::transport("the reply body is " + std::to_string(kMaxBodyBytes) + " bytes or longer"));
  }
  if (rc != CURLE_OK) {
    // The error buffer has the more specific text but may be empty. lost_connection searches this
    // same text, so it must be settled first.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    auto e = HttpClientError::transport(detail);
    e.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    e.connection_lost = lost_connection(rc, detail);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      e.message = "request timed out after " + std::to_string(time_limit_.count()) + " ms: " + detail;
    }
    return base::unexpected(std::move(e));
  }
  // curl takes a reply whose connection closed inside its header as a whole one without a body.
  if (!transfer.header_ended) {
    auto e = HttpClientError::transport(std::string(kHeaderCut));
    e.connection_lost = true;
    return base::unexpected(std::move(e));
  }

  const char* content_type = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
  // A missing content type leaves the pointer null and counts as not text, so such a body must be
  // valid UTF-8.
  const bool is_text = content_type && std::string_view(content_type).substr(0, 5) == "text/";
  // Text replies are repaired instead of refused, so a stray byte in one does not fail the
  // request.
  if (is_text) return utf8_lossy_question(transfer.body);
  size_t valid = utf8_valid_prefix(transfer.body);
  // The whole body is valid only when the valid prefix covers it. With three good bytes before the
  // first bad one, the error says "from byte 3", counted from 0.
  if (valid != transfer.body.size()) {
    return base::unexpected(
        HttpClientError::transport("the reply body is not valid UTF-8 (from byte " + std::to_string(valid) + ")"));
  }
  // The body is a member of a local, which a plain return would copy.
  return std::move(transfer.body);
}

// The caller picks the scheme here and in pair; the calls after those have theirs fixed.
base::Expected<ServerInfoResponse, HttpClientError> HostHttpClient::server_info(Scheme scheme, ClientInfo info,
                                                                                std::string_view hostport) const {
  return detail::send(*this, scheme, std::move(info), hostport, ServerInfoRequest{});
}
base::Expected<PairResponse, HttpClientError> HostHttpClient::pair(Scheme scheme, ClientInfo info,
                                                                   std::string_view hostport,
                                                                   const PairRequest& request) const {
  return detail::send(*this, scheme, std::move(info), hostport, request);
}
// Goes over plain HTTP, so it does not depend on a pinned certificate.
base::Expected<UnpairResponse, HttpClientError> HostHttpClient::unpair(ClientInfo info,
                                                                       std::string_view hostport) const {
  return send_http(*this, std::move(info), hostport, UnpairRequest{});
}
base::Expected<CancelResponse, HttpClientError> HostHttpClient::cancel(ClientInfo info,
                                                                       std::string_view hostport) const {
  return send_https(*this, std::move(info), hostport, CancelRequest{});
}
base::Expected<LaunchResponse, HttpClientError> HostHttpClient::launch(ClientInfo info, std::string_view hostport,
                                                                       const LaunchRequest& request) const {
  // Launch and resume take the same LaunchRequest. The wrapper type supplies what send reads from
  // a request type, such as its path and reply reader.
  return send_https(*this, std::move(info), hostport, LaunchRecord{request});
}
base::Expected<ResumeResponse, HttpClientError> HostHttpClient::resume(ClientInfo info, std::string_view hostport,
                                                                       const LaunchRequest& request) const {
  return send_https(*this, std::move(info), hostport, ResumeRecord{request});
}
base::Expected<AppListResponse, HttpClientError> HostHttpClient::app_list(ClientInfo info,
                                                                          std::string_view hostport) const {
  return send_https(*this, std::move(info), hostport, AppListRequest{});
}

}  // namespace halvex
