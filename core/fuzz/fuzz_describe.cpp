// The reader of the host's DESCRIBE payload: codec choice, feature flags and Opus layouts.
#include "connection.h"
#include "core_instance.h"
#include "rtsp_handshake.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the client's side: channel count and video formats.
    core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(data[0] % 10, 0x3F);
    core_instance.connection.settings.videoFormatMask = (data[1] << 8) | 0x1;
    core_instance.connection.settings.videoWidth = data[2] & 1 ? 4097 : 1920;
    core_instance.connection.settings.videoHeight = 1080;
    size_t length = size - 3;
    char* payload = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(payload, data + 3, length);
    payload[length] = '\0';
    int rc = core_rtsp_read_describe(payload, 0x7FFFFFFF);
    if (rc > 0 || rc < -4) std::abort();
    const CORE_RTSP_RESULTS& r = core_instance.connection.rtsp;
    int format = r.negotiatedVideoFormat;
    if (format == 0 || (format & (format - 1)) != 0) std::abort();  // exactly one format bit
    std::free(payload);
    return 0;
}
