// Public interface of the Orvane streaming core: the protocol engine of one game stream.
//
// The core keeps a plain function-and-record interface: functions return a signed 32-bit
// code (0 success), records are plain structures, callbacks are plain function pointers.
// Everything the core's own units share is declared beside their sources.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------------
#define CORE_OK 0
#define CORE_FAILURE (-1)
#define CORE_ERR_INPUT_NOT_STARTED (-2)
#define CORE_TERM_NO_VIDEO_TRAFFIC (-100)
#define CORE_TERM_NO_FRAME (-101)
#define CORE_TERM_ENDED_EARLY (-102)
#define CORE_TERM_PROTECTED_CONTENT (-103)
#define CORE_TERM_FRAME_CONVERSION (-104)
#define CORE_ERR_UNSUPPORTED (-5501)

// Socket error numbers as the core reports them. The common cases keep the numbers the
// host protocol family has always used, so callers see the same codes on every system;
// any other system error number is passed through unchanged.
#define CORE_EINTERRUPTED 10004
#define CORE_EWOULDBLOCK 10035
#define CORE_EINPROGRESS 10036
#define CORE_EMSGSIZE 10040
#define CORE_ECONNRESET 10054
#define CORE_ETIMEDOUT 10060
#define CORE_ECONNREFUSED 10061

// ---------------------------------------------------------------------------------------
// Connection records
// ---------------------------------------------------------------------------------------
struct SERVER_INFORMATION {
  const char* hostAddressText;
  const char* appVersionText;
  const char* gfeVersionText;
  const char* sessionUrlText;
  int32_t serverCodecModeSupport;
};

#define CORE_REMOTE_MODE_LOCAL 0
#define CORE_REMOTE_MODE_REMOTE 1
#define CORE_REMOTE_MODE_AUTO 2

#define CORE_AUDIO_CONFIG_MARKER 0xCA
#define CORE_AUDIO_CONFIG_CHANNELS(config) (((config) >> 8) & 0xFF)
#define CORE_AUDIO_CONFIG_MASK(config) (((uint32_t)(config) >> 16) & 0xFFFF)
#define CORE_MAKE_AUDIO_CONFIG(channels, mask) \
  ((int32_t)((((uint32_t)(mask)) << 16) | (((uint32_t)(channels)) << 8) | CORE_AUDIO_CONFIG_MARKER))

#define CORE_ENCRYPT_AUDIO 0x1
#define CORE_ENCRYPT_VIDEO 0x2

struct CORE_STREAM_SETTINGS {
  int32_t videoWidth;
  int32_t videoHeight;
  int32_t frameRate;
  int32_t videoBitrateKbps;
  int32_t maxPacketBytes;
  int32_t remoteMode;
  int32_t audioConfig;
  int32_t videoFormatMask;
  int32_t refreshRateX100;
  int32_t colourSpace;
  int32_t colourRange;
  int32_t encryptionMask;
  uint8_t inputKey[16];
  uint8_t inputIv[16];
};

// Video formats, one bit per encoding.
#define CORE_VIDEO_FORMAT_H264 0x0001
#define CORE_VIDEO_FORMAT_H264_HIGH8_444 0x0004
#define CORE_VIDEO_FORMAT_H265 0x0100
#define CORE_VIDEO_FORMAT_H265_MAIN10 0x0200
#define CORE_VIDEO_FORMAT_H265_REXT8_444 0x0400
#define CORE_VIDEO_FORMAT_H265_REXT10_444 0x0800
#define CORE_VIDEO_FORMAT_AV1_MAIN8 0x1000
#define CORE_VIDEO_FORMAT_AV1_MAIN10 0x2000
#define CORE_VIDEO_FORMAT_AV1_HIGH8_444 0x4000
#define CORE_VIDEO_FORMAT_AV1_HIGH10_444 0x8000
#define CORE_VIDEO_FORMAT_MASK_H264 0x000F
#define CORE_VIDEO_FORMAT_MASK_H265 0x0F00
#define CORE_VIDEO_FORMAT_MASK_AV1 0xF000
#define CORE_VIDEO_FORMAT_MASK_10BIT 0xAA00
#define CORE_VIDEO_FORMAT_MASK_YUV444 0xCC04

// Capability bits of the video and audio tables.
#define CAPABILITY_DIRECT_SUBMIT 0x01
#define CAPABILITY_RFI_H264 0x02
#define CAPABILITY_RFI_HEVC 0x04
#define CAPABILITY_NORMAL_QUALITY_AUDIO 0x08
#define CAPABILITY_FLEXIBLE_AUDIO_DURATION 0x10
#define CAPABILITY_PULL_RENDERER 0x20
#define CAPABILITY_RFI_AV1 0x40
#define CAPABILITY_SLICES_PER_FRAME(n) (((unsigned)(n)&0xFF) << 24)

struct OpusMultistreamConfig {
  int32_t sample_rate;
  int32_t channel_count;
  int32_t streams;
  int32_t coupled_streams;
  int32_t samples_per_frame;
  uint8_t mapping[8];
};

struct CORE_ENCODED_FRAME;

typedef void (*CORE_STAGE_CALLBACK)(int stage);
typedef void (*CORE_STAGE_ERROR_CALLBACK)(int stage, int code);
typedef void (*CORE_CONNECTED_CALLBACK)();
typedef void (*CORE_TERMINATED_CALLBACK)(int code);
typedef void (*CORE_LOG_CALLBACK)(const char* format, ...);
typedef void (*CORE_RUMBLE_CALLBACK)(uint16_t controller, uint16_t lowFrequency, uint16_t highFrequency);
typedef void (*CORE_QUALITY_CALLBACK)(int status);
typedef void (*CORE_HDR_CALLBACK)(uint8_t enabled);
typedef void (*CORE_TRIGGER_RUMBLE_CALLBACK)(uint16_t controller, uint16_t left, uint16_t right);
typedef void (*CORE_MOTION_CALLBACK)(uint16_t controller, uint8_t motionKind, uint16_t reportRateHz);
typedef void (*CORE_LED_CALLBACK)(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue);
typedef void (*CORE_TRIGGER_EFFECT_CALLBACK)(uint16_t controller, uint8_t eventFlags, uint8_t leftKind,
                                             uint8_t rightKind, const uint8_t* left, const uint8_t* right);

struct CORE_LISTENER_TABLE {
  CORE_STAGE_CALLBACK onStageBegin;
  CORE_STAGE_CALLBACK onStageDone;
  CORE_STAGE_ERROR_CALLBACK onStageError;
  CORE_CONNECTED_CALLBACK onConnected;
  CORE_TERMINATED_CALLBACK onTerminated;
  CORE_LOG_CALLBACK onLogLine;
  CORE_RUMBLE_CALLBACK onRumble;
  CORE_QUALITY_CALLBACK onQualityChange;
  CORE_HDR_CALLBACK onHdrToggle;
  CORE_TRIGGER_RUMBLE_CALLBACK onTriggerRumble;
  CORE_MOTION_CALLBACK onMotionRequest;
  CORE_LED_CALLBACK onLedColour;
  CORE_TRIGGER_EFFECT_CALLBACK onTriggerEffect;
};

#define CORE_CONN_STATUS_OKAY 0
#define CORE_CONN_STATUS_POOR 1

struct CORE_VIDEO_TABLE {
  int (*videoSetup)(int videoFormat, int width, int height, int frameRate, void* context, int flags);
  void (*videoStart)();
  void (*videoStop)();
  void (*videoCleanup)();
  int (*submitDecodeUnit)(CORE_ENCODED_FRAME* frame);
  int videoCapabilityMask;
};

#define CORE_DECODE_NEED_IDR (-1)

struct CORE_AUDIO_TABLE {
  int (*audioInit)(int audioConfig, const OpusMultistreamConfig* opusConfig, void* context, int flags);
  void (*audioStart)();
  void (*audioStop)();
  void (*audioCleanup)();
  void (*audioPlayPacket)(const char* data, int length);
  int audioCapabilityMask;
};

// Connection stages, in start order.
#define CORE_STAGE_NONE 0
#define CORE_STAGE_PLATFORM_INIT 1
#define CORE_STAGE_NAME_RESOLUTION 2
#define CORE_STAGE_AUDIO_STREAM_INIT 3
#define CORE_STAGE_RTSP_HANDSHAKE 4
#define CORE_STAGE_CONTROL_STREAM_INIT 5
#define CORE_STAGE_VIDEO_STREAM_INIT 6
#define CORE_STAGE_INPUT_STREAM_INIT 7
#define CORE_STAGE_CONTROL_STREAM_START 8
#define CORE_STAGE_VIDEO_STREAM_START 9
#define CORE_STAGE_AUDIO_STREAM_START 10
#define CORE_STAGE_INPUT_STREAM_START 11
#define CORE_STAGE_MAX 12

const char* core_stage_name(int stage);
// The parameters the core adds to the host's launch request.
const char* core_launch_query_suffix();

// The core's clock in microseconds since the process started; the timestamps of decode units use it.
uint64_t core_time_us();

// The link by which the core keeps its records on its queues (decode units carry one).
struct CORE_QUEUE_ENTRY {
  CORE_QUEUE_ENTRY* next;
  CORE_QUEUE_ENTRY* previous;
  void* data;
};

// Connection quality and HDR state of the running stream.
struct CORE_HDR_METADATA {
  uint16_t values[13];
};
bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance);
bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata);
