#pragma once
// The error kinds of the host handle and their fixed texts: what an operation on a host can fail
// with, and why stream settings are refused before a launch.
#include <base/error_list.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/client/client_error.hpp"
#include "http/pair/pair_error.hpp"
#include "stream/bindings/stream_error.hpp"

namespace halvex::host {

// In the order of the mismatch codes the application reports (0 to 3).
#define HALVEX_STREAM_CONFIG_ERROR_LIST(X)                                                                \
  X(NotSupportedHdr, "hdr not supported")                                                                 \
  X(NotSupported4k, "4k not supported")                                                                   \
  X(NotSupported4kCodecMissing, "4k not supported: Your device must support HEVC or AV1 to stream at 4k") \
  X(NotSupported4kUpdateGfe, "4k not supported: Update GeForce Experience")
BASE_DEFINE_ERROR_LIST(StreamConfigErrorKind, HALVEX_STREAM_CONFIG_ERROR_LIST)

struct StreamConfigError {
  using Kind = StreamConfigErrorKind;
  Kind kind = Kind::NotSupportedHdr;

  uint8_t code() const { return static_cast<uint8_t>(kind); }
  const char* name() const { return error_name(kind).data(); }
  const char* text() const { return error_text(kind).data(); }
  bool operator==(const StreamConfigError&) const = default;
};

// A wrapping kind's text is the lower error's, after the prefix listed here (Halvex and
// StreamConfig have none).
#define HALVEX_HOST_ERROR_LIST(X)              \
  X(Halvex, "")                                \
  X(NotPaired, "this action requires pairing") \
  X(StreamConfig, "")                          \
  X(Offline, "the host is likely offline")     \
  X(Unauthenticated, "unauthenticated")        \
  X(Backend, "request: ")                      \
  X(Pairing, "pairing: ")                      \
  X(ResumeRefused, "the host refused to resume the session")
BASE_DEFINE_ERROR_LIST(HostErrorKind, HALVEX_HOST_ERROR_LIST)

struct HostError {
  using Kind = HostErrorKind;
  Kind kind = Kind::Halvex;
  // The lower error that the case wraps: Halvex, StreamConfig, Backend and Pairing carry one.
  std::optional<stream::StreamError> stream;
  std::optional<StreamConfigError> config;
  std::optional<HttpClientError> request;
  std::optional<PairError> pairing;

  static HostError of(Kind kind);
  static HostError halvex(stream::StreamError e);
  static HostError stream_config(StreamConfigError e);
  static HostError backend(HttpClientError e);
  static HostError pair(PairError e);

  const char* name() const { return error_name(kind).data(); }
  // The display form; a wrapping case shows its prefix and the lower error's text.
  std::string text() const;
};

// The name with the lower error's record form, for logs.
std::string to_string(const HostError& e);

}  // namespace halvex::host
