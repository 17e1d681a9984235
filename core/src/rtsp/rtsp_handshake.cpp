// RTSP handshake: what the client reads from the host's replies (DESCRIBE and SETUP).
#include "rtsp_handshake.h"
#include "connection.h"
#include "rtsp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t read_flag_value(const char* payload, const char* name) {
  const char* found = std::strstr(payload, name);
  if (found == nullptr) {
    return 0;
  }
  const char* colon = std::strchr(found + std::strlen(name), ':');
  if (colon == nullptr) {
    return 0;
  }
  return static_cast<uint32_t>(std::strtoul(colon + 1, nullptr, 0));
}

int choose_video_format(const CORE_STREAM_SETTINGS& settings, const char* payload, int32_t serverCodecModeSupport) {
  const int f = settings.videoFormatMask;
  const int s = serverCodecModeSupport;
  if ((f & CORE_VIDEO_FORMAT_MASK_AV1) && std::strstr(payload, "AV1/90000") != nullptr) {
    if ((f & CORE_VIDEO_FORMAT_AV1_HIGH10_444) && (s & CORE_HOST_CODEC_AV1_HIGH10_444))
      return CORE_VIDEO_FORMAT_AV1_HIGH10_444;
    if ((f & CORE_VIDEO_FORMAT_AV1_MAIN10) && (s & CORE_HOST_CODEC_AV1_MAIN10)) return CORE_VIDEO_FORMAT_AV1_MAIN10;
    if ((f & CORE_VIDEO_FORMAT_AV1_HIGH8_444) && (s & CORE_HOST_CODEC_AV1_HIGH8_444))
      return CORE_VIDEO_FORMAT_AV1_HIGH8_444;
    return CORE_VIDEO_FORMAT_AV1_MAIN8;
  }
  if ((f & CORE_VIDEO_FORMAT_MASK_H265) && std::strstr(payload, "sprop-parameter-sets=AAAAAU") != nullptr) {
    if ((f & CORE_VIDEO_FORMAT_H265_REXT10_444) && (s & CORE_HOST_CODEC_HEVC_REXT10_444))
      return CORE_VIDEO_FORMAT_H265_REXT10_444;
    if ((f & CORE_VIDEO_FORMAT_H265_MAIN10) && (s & CORE_HOST_CODEC_HEVC_MAIN10)) return CORE_VIDEO_FORMAT_H265_MAIN10;
    if ((f & CORE_VIDEO_FORMAT_H265_REXT8_444) && (s & CORE_HOST_CODEC_HEVC_REXT8_444))
      return CORE_VIDEO_FORMAT_H265_REXT8_444;
    return CORE_VIDEO_FORMAT_H265;
  }
  if (settings.videoWidth > 4096 || settings.videoHeight > 4096) {
    core_log(
        "WARNING: Host PC doesn't support HEVC. Streaming at resolutions above 4K using H.264 will likely fail!\n");
  }
  if ((f & CORE_VIDEO_FORMAT_H264_HIGH8_444) && (s & CORE_HOST_CODEC_H264_HIGH8_444))
    return CORE_VIDEO_FORMAT_H264_HIGH8_444;
  return CORE_VIDEO_FORMAT_H264;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the surround parameters that follow the searched text; returns 0 or the handshake's code.
// The numbers come from the host, so the layout is also checked against what an Opus
// multistream decoder accepts before anything uses it.
int read_surround(const char* digits, int channels, OpusMultistreamConfig* config) {
  if (channels < 1 || channels > 8) {
    core_log("Invalid channel count: %d\n", channels);
    return -1;
  }
  config->channel_count = channels;
  if (!is_digit(digits[0])) {
    core_log("Invalid stream count: %c\n", digits[0]);
    return -1;
  }
  const int streams = digits[0] - '0';
  if (streams < 1) {
    core_log("Invalid stream count for %d channels: %d\n", channels, streams);
    return -1;
  }
  config->streams = streams;
  if (!is_digit(digits[1])) {
    core_log("Invalid coupled stream count: %c\n", digits[1]);
    return -2;
  }
  const int coupled = digits[1] - '0';
  if (coupled > streams) {
    core_log("Invalid coupled stream count for %d streams: %d\n", streams, coupled);
    return -2;
  }
  config->coupled_streams = coupled;
  // Each output channel names one decoded channel: coupled streams give two, the others one.
  const int decoded = streams + coupled;
  for (int i = 0; i < channels; ++i) {
    char c = digits[2 + i];
    if (!is_digit(c)) {
      core_log("Invalid mapping value at %d: %c\n", i, c);
      return -3;
    }
    if (c - '0' >= decoded) {
      core_log("Invalid mapping value at %d: %c (only %d decoded channels)\n", i, c, decoded);
      return -3;
    }
    config->mapping[i] = static_cast<uint8_t>(c - '0');
  }
  return 0;
}

// The host lists surround channels in another order than the decoder: the last one moves to
// position 3.
void reorder_mapping(OpusMultistreamConfig* config) {
  int c = config->channel_count;
  if (c != 6 && c != 8) {
    return;
  }
  uint8_t last = config->mapping[c - 1];
  for (int i = c - 1; i > 3; --i) {
    config->mapping[i] = config->mapping[i - 1];
  }
  config->mapping[3] = last;
}

int read_opus_layouts(CORE_RTSP_CONNECTION* connection, const char* payload) {
  CORE_RTSP_RESULTS& r = *connection->results;
  std::memset(&r.opusConfig, 0, sizeof(r.opusConfig));
  std::memset(&r.opusConfigHighQuality, 0, sizeof(r.opusConfigHighQuality));
  r.highQualityAvailable = false;
  r.opusConfig.sample_rate = 48000;
  r.opusConfigHighQuality.sample_rate = 48000;
  const int channels = CORE_AUDIO_CONFIG_CHANNELS(connection->settings->audioConfig);

  if (channels == 2) {
    r.opusConfig.channel_count = 2;
    r.opusConfig.streams = 1;
    r.opusConfig.coupled_streams = 1;
    r.opusConfig.mapping[0] = 0;
    r.opusConfig.mapping[1] = 1;
    return 0;
  }

  char search[64];
  std::snprintf(search, sizeof(search), "a=fmtp:97 surround-params=%d", channels);
  const char* found = std::strstr(payload, search);
  if (found == nullptr) {
    core_log("No surround parameters found for channel count: %d\n", channels);
    if (channels != 6) {
      return -4;
    }
    static const uint8_t fixed[6] = {0, 4, 1, 5, 2, 3};
    r.opusConfig.channel_count = 6;
    r.opusConfig.streams = 4;
    r.opusConfig.coupled_streams = 2;
    std::memcpy(r.opusConfig.mapping, fixed, sizeof(fixed));
    return 0;
  }
  const char* digits = found + std::strlen(search);
  int rc = read_surround(digits, channels, &r.opusConfig);
  if (rc != 0) {
    return rc;
  }
  reorder_mapping(&r.opusConfig);

  const char* second = std::strstr(digits, search);
  if (second != nullptr) {
    rc = read_surround(second + std::strlen(search), channels, &r.opusConfigHighQuality);
    if (rc != 0) {
      return rc;
    }
    r.highQualityAvailable = true;
  }
  return 0;
}

}  // namespace

int core_rtsp_read_describe(CORE_RTSP_CONNECTION* connection, const char* payload, int32_t serverCodecModeSupport) {
  if (payload == nullptr) {
    core_log("RTSP DESCRIBE no content in response\n");
    return -1;
  }
  CORE_RTSP_RESULTS& r = *connection->results;
  r.negotiatedVideoFormat = choose_video_format(*connection->settings, payload, serverCodecModeSupport);

  r.hostSupportsRfi = std::strstr(payload, "x-nv-video[0].refPicInvalidation") != nullptr;
  if (!r.hostSupportsRfi) {
    core_log("Reference frame invalidation is not supported by this host\n");
  }

  r.hostFeatureFlags = read_flag_value(payload, "x-ss-general.featureFlags");
  r.encryptionSupported = read_flag_value(payload, "x-ss-general.encryptionSupported");
  r.encryptionRequested = read_flag_value(payload, "x-ss-general.encryptionRequested");
  r.encryptionEnabled = 0;

  return read_opus_layouts(connection, payload);
}

bool core_rtsp_parse_server_port(const CORE_RTSP_OPTION* options, uint16_t* port) {
  const char* transport = core_rtsp_get_option(options, "Transport");
  if (transport == nullptr) {
    return false;
  }
  const char* found = std::strstr(transport, "server_port=");
  if (found == nullptr) {
    return false;
  }
  const char* p = found + std::strlen("server_port=");
  long value = 0;
  bool any = false;
  while (is_digit(*p) && value <= 65535) {
    value = value * 10 + (*p - '0');
    any = true;
    ++p;
  }
  if (!any || value < 1 || value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}
