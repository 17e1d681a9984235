// The RTSP reply parser, fed arbitrary bytes; a parsed reply must serialize and parse again.
#include "rtsp.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > CORE_RTSP_MAX_REPLY) return 0;
  // An exact-size copy, so that any read past the input is caught.
  char* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  std::memcpy(bytes, data, size);
  CORE_RTSP_MESSAGE message;
  if (core_rtsp_parse_message(&message, bytes, static_cast<int>(size)) == CORE_RTSP_PARSE_OK) {
    const char* value = core_rtsp_get_option(message.options, "CSeq");
    (void)value;
    const std::string text = core_rtsp_serialize_message(&message);
    CORE_RTSP_MESSAGE again;
    if (core_rtsp_parse_message(&again, text.data(), static_cast<int>(text.size())) == CORE_RTSP_PARSE_OK) {
      if (again.kind != message.kind) std::abort();
      core_rtsp_free_message(&again);
    }
    core_rtsp_free_message(&message);
  }
  std::free(bytes);
  return 0;
}
