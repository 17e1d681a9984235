#pragma once
// The error kinds of the host HTTP client and their fixed texts. A request error's text reaches
// the user ("request: curl: http status: 401").
#include <base/error_list.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/reply_error.hpp"

namespace halvex {

// None's text is empty: there was no TLS failure.
#define HALVEX_TLS_FAILURE_LIST(X)                                                    \
  X(None, "")                                                                         \
  X(ProtocolVersions, "TLS protocol versions could not be restricted to 1.2 and 1.3") \
  X(InvalidClientKey, "the client private key is not a usable private key")           \
  X(InvalidClientCertificate, "the client certificate could not be used")             \
  X(PinMismatch, "the host certificate does not match the pinned certificate")
// PinMismatch: the host presented a certificate other than the pinned one.
BASE_DEFINE_ERROR_LIST(TlsFailure, HALVEX_TLS_FAILURE_LIST)

// Each kind's text is its prefix; the message (or the reply error's text) follows.
#define HALVEX_HTTP_CLIENT_ERROR_LIST(X) \
  X(Transport, "curl: ")                 \
  X(Parse, "parse: ")                    \
  X(Http, "http: ")
BASE_DEFINE_ERROR_LIST(HttpClientErrorKind, HALVEX_HTTP_CLIENT_ERROR_LIST)

// The transport's own messages.
inline constexpr std::string_view kNoTransfer = "could not create a transfer";
inline constexpr std::string_view kNoPrivateKey = "no private key found in PEM";
inline constexpr std::string_view kTlsPrefix = "TLS: ";
inline constexpr std::string_view kStatusPrefix = "http status: ";
inline constexpr std::string_view kAbandoned = "the request was called off";
inline constexpr std::string_view kHeaderCut = "the reply ended before its header was complete";

struct HttpClientError {
  using Kind = HttpClientErrorKind;
  Kind kind = Kind::Transport;
  // Transport: the HTTP client's error text; Http: the URL builder's.
  std::string message;
  std::optional<ResponseError> parse;
  // Transport failures that callers tell apart.
  std::optional<long> status;  // a reply status from 400 to 599
  bool timed_out = false;
  bool abandoned = false;  // the client's cancel check ended the request
  // The connection could not be made, or broke or ended before a whole reply: what a host whose
  // streaming software restarts looks like, and worth another attempt.
  bool connection_lost = false;
  TlsFailure tls = TlsFailure::None;

  static HttpClientError transport(std::string message);
  static HttpClientError http(std::string message);
  static HttpClientError parsing(ResponseError error);
  std::string text() const;
};

// The kind with its message, as logs show it.
std::string to_string(const HttpClientError& e);

}  // namespace halvex
