// The session URL's RTSP port and the host's version text, both as the connection start reads them
// from the host's server information.
#include "connection.h"
#include "connection_checks.h"
#include "control_messages.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const uint16_t port = core_rtsp_port_from_url(text.c_str());
  if (port == 0) std::abort();

  CORE_HOST_VERSION version{-7, -7, -7, -7};
  if (core_parse_host_version(text.c_str(), &version) != 0) std::abort();
  const bool atLeast = core_version_at_least(&version, 7, 1, 431);
  if (atLeast && version.major < 7) std::abort();
  if (core_version_at_least(&version, version.major, version.minor, version.patch) != true) std::abort();
  (void)core_control_generation(&version);
  (void)core_is_alternative_host(&version);
  return 0;
}
