// The SETUP reply as the handshake reads it: the reply parsed, then its transport's server port,
// session and ping payload.
#include "core.h"
#include "rtsp.h"
#include "rtsp_handshake.h"

#include <cstdlib>
#include <cstring>

// Parses one reply from a heap copy and aborts when the port reader's result contradicts the
// options; input that is too long or does not parse is passed over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > CORE_RTSP_MAX_REPLY) return 0;
  char* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  std::memcpy(bytes, data, size);
  CORE_RTSP_MESSAGE reply;
  if (core_rtsp_parse_message(&reply, bytes, static_cast<int>(size)) == CORE_RTSP_PARSE_OK) {
    uint16_t port = 0;
    if (core_rtsp_parse_server_port(reply.options, &port) && port == 0) std::abort();
    const char* transport = core_rtsp_get_option(reply.options, "Transport");
    // With no Transport option there is nothing to read a port from, so success here would be an
    // invented port.
    if (transport == nullptr && core_rtsp_parse_server_port(reply.options, &port)) std::abort();
    // Both calls walk the value to its terminator, so a missing one shows as a read past the end.
    if (const char* session = core_rtsp_get_option(reply.options, "Session")) (void)std::strcspn(session, ";");
    if (const char* ping = core_rtsp_get_option(reply.options, "X-SS-Ping-Payload")) (void)std::strlen(ping);
    core_rtsp_free_message(&reply);
  }
  std::free(bytes);
  return 0;
}
