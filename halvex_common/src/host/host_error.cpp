#include "host/host_error.hpp"

namespace halvex::host {

const char* StreamConfigError::name() const {
  switch (kind) {
    case Kind::NotSupportedHdr: return "NotSupportedHdr";
    case Kind::NotSupported4k: return "NotSupported4k";
    case Kind::NotSupported4kCodecMissing: return "NotSupported4kCodecMissing";
    case Kind::NotSupported4kUpdateGfe: return "NotSupported4kUpdateGfe";
  }
  return "NotSupportedHdr";
}

const char* StreamConfigError::text() const {
  switch (kind) {
    case Kind::NotSupportedHdr: return "hdr not supported";
    case Kind::NotSupported4k: return "4k not supported";
    case Kind::NotSupported4kCodecMissing:
      return "4k not supported: Your device must support HEVC or AV1 to stream at 4k";
    case Kind::NotSupported4kUpdateGfe: return "4k not supported: Update GeForce Experience";
  }
  return "hdr not supported";
}

HostError HostError::of(Kind kind) {
  HostError e;
  e.kind = kind;
  return e;
}

HostError HostError::halvex(stream::StreamError cause) {
  HostError e = of(Kind::Halvex);
  e.stream = std::move(cause);
  return e;
}

HostError HostError::stream_config(StreamConfigError cause) {
  HostError e = of(Kind::StreamConfig);
  e.config = cause;
  return e;
}

HostError HostError::backend(HttpClientError cause) {
  HostError e = of(Kind::Backend);
  e.request = std::move(cause);
  return e;
}

HostError HostError::pair(PairError cause) {
  HostError e = of(Kind::Pairing);
  e.pairing = std::move(cause);
  return e;
}

const char* HostError::name() const {
  switch (kind) {
    case Kind::Halvex: return "Halvex";
    case Kind::NotPaired: return "NotPaired";
    case Kind::StreamConfig: return "StreamConfig";
    case Kind::Offline: return "Offline";
    case Kind::Unauthenticated: return "Unauthenticated";
    case Kind::Backend: return "Backend";
    case Kind::Pairing: return "Pairing";
    case Kind::Poisoned: return "Poisoned";
    case Kind::ResumeRefused: return "ResumeRefused";
  }
  return "Poisoned";
}

std::string HostError::text() const {
  switch (kind) {
    case Kind::Halvex: return stream ? stream->text() : std::string();
    case Kind::NotPaired: return "this action requires pairing";
    case Kind::StreamConfig: return config ? config->text() : std::string();
    case Kind::Offline: return "the host is likely offline";
    case Kind::Unauthenticated: return "unauthenticated";
    case Kind::Backend: return "request: " + (request ? request->text() : std::string());
    case Kind::Pairing: return "pairing: " + (pairing ? pairing->text() : std::string());
    case Kind::Poisoned: return "failed to make a request because the client is poisoned";
    case Kind::ResumeRefused: return "the host refused to resume the session";
  }
  return "";
}

std::string HostError::debug() const {
  std::string out = name();
  if (stream) out += "(" + stream->debug() + ")";
  if (config) out += std::string("(") + config->name() + ")";
  if (request) out += "(" + request->debug() + ")";
  if (pairing) out += "(" + pairing->debug() + ")";
  return out;
}

}  // namespace halvex::host
