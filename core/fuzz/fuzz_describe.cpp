// The reader of the host's DESCRIBE payload: codec choice, feature flags and Opus layouts.
// Four bytes choose the client's side and the host's codec support: the channel count, the
// client's video formats (two bytes; H.264 always), then the width above 4K (bit 0) and which of the
// host's extended codec modes it lacks (bits 1 to 7). The rest is the payload.
#include "connection.h"
#include "core_instance.h"
#include "rtsp_handshake.h"

#include <cstdlib>
#include <cstring>

namespace {

// The host's codec mode bits, in the order the fourth byte takes away.
constexpr int32_t kHostModes[7] = {0x400000, 0x20000, 0x200000, 0x100000, 0x200, 0x80000, 0x40000};

void check_layout(const OpusMultistreamConfig& c, int channels) {
  if (c.channel_count != channels || c.streams < 1 || c.coupled_streams > c.streams) std::abort();
  for (int i = 0; i < channels; ++i) {
    if (c.mapping[i] >= c.streams + c.coupled_streams) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int channels = data[0] % 10;
  core_instance.connection.rtsp = CORE_RTSP_RESULTS{};
  core_instance.connection.settings.audioConfig = CORE_MAKE_AUDIO_CONFIG(channels, 0x3F);
  const int clientFormats = (data[1] << 8) | data[2] | CORE_VIDEO_FORMAT_H264;
  core_instance.connection.settings.videoFormatMask = clientFormats;
  core_instance.connection.settings.videoWidth = data[3] & 1 ? 4097 : 1920;
  core_instance.connection.settings.videoHeight = 1080;
  int32_t hostModes = 0x7FFFFFFF;
  for (int bit = 0; bit < 7; ++bit) {
    if (data[3] & (2 << bit)) hostModes &= ~kHostModes[bit];
  }
  size_t length = size - 4;
  char* payload = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(payload, data + 4, length);
  payload[length] = '\0';
  int rc = core_rtsp_read_describe(&core_instance.rtspHandshake.connection, payload, hostModes);
  if (rc > 0 || rc < -4) std::abort();
  const CORE_RTSP_RESULTS& r = core_instance.connection.rtsp;
  int format = r.negotiatedVideoFormat;
  if (format == 0 || (format & (format - 1)) != 0) std::abort();  // exactly one format bit
  // of a codec the client asked for (its plain profile is the fallback even when not asked for)
  for (int family : {CORE_VIDEO_FORMAT_MASK_H264, CORE_VIDEO_FORMAT_MASK_H265, CORE_VIDEO_FORMAT_MASK_AV1}) {
    if ((format & family) != 0 && (clientFormats & family) == 0) std::abort();
  }
  if (rc == 0) {
    check_layout(r.opusConfig, channels);
    if (r.highQualityAvailable) check_layout(r.opusConfigHighQuality, channels);
  }
  std::free(payload);
  return 0;
}
