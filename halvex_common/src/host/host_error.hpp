#pragma once
// The error kinds of the host handle: what an operation on a host can fail with, and why stream
// settings are refused before a launch.
#include <cstdint>
#include <optional>
#include <string>

#include "http/client/transport.hpp"
#include "http/pair/client.hpp"
#include "stream/c/mod.hpp"

namespace halvex::host {

struct StreamConfigError {
  // The values are the mismatch codes the application reports.
  enum class Kind : uint8_t {
    NotSupportedHdr = 0,
    NotSupported4k = 1,
    NotSupported4kCodecMissing = 2,
    NotSupported4kUpdateGfe = 3,
  };
  Kind kind = Kind::NotSupportedHdr;

  uint8_t code() const { return static_cast<uint8_t>(kind); }
  const char* name() const;
  const char* text() const;
  bool operator==(const StreamConfigError&) const = default;
};

struct HostError {
  enum class Kind : uint8_t {
    Halvex,
    NotPaired,
    StreamConfig,
    Offline,
    Unauthenticated,
    Backend,
    Pairing,
    Poisoned,
    ResumeRefused,
  };
  Kind kind = Kind::Poisoned;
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

  const char* name() const;
  // The display form; a wrapping case shows its prefix and the lower error's text.
  std::string text() const;
  // The name with the lower error's debug form, for logs.
  std::string debug() const;
};

}  // namespace halvex::host
