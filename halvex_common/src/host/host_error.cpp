/*
 * Builds host errors and renders them for users and for logs. The factories for wrapping kinds set
 * the kind together with the lower error it carries. Both renderers look at which optional is
 * filled, not at the kind, so a wrapping kind made through of alone shows just its prefix or its
 * bare name.
 */
#include "host/host_error.hpp"

namespace halvex::host {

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

std::string HostError::text() const {
  std::string out(error_text(kind));
  // Halvex has an empty prefix, so its text is the lower error's alone.
  if (stream) out += stream->text();
  if (config) out += config->text();
  if (request) out += request->text();
  if (pairing) out += pairing->text();
  return out;
}

std::string to_string(const HostError& e) {
  std::string out = e.name();
  if (e.stream) out += "(" + to_string(*e.stream) + ")";
  if (e.config) out += std::string("(") + e.config->name() + ")";
  if (e.request) out += "(" + to_string(*e.request) + ")";
  if (e.pairing) out += "(" + to_string(*e.pairing) + ")";
  return out;
}

}  // namespace halvex::host
