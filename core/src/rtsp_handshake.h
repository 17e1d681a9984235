// Reading the host's DESCRIBE reply and the ports of its SETUP replies.
#pragma once

#include "rtsp.h"

#include <cstdint>

// Bits of the host's codec support (the server information's codec mode support).
#define CORE_HOST_CODEC_H264_HIGH8_444 0x40000
#define CORE_HOST_CODEC_HEVC_MAIN10 0x200
#define CORE_HOST_CODEC_HEVC_REXT8_444 0x80000
#define CORE_HOST_CODEC_HEVC_REXT10_444 0x100000
#define CORE_HOST_CODEC_AV1_MAIN10 0x20000
#define CORE_HOST_CODEC_AV1_HIGH8_444 0x200000
#define CORE_HOST_CODEC_AV1_HIGH10_444 0x400000

int core_rtsp_read_describe(const char* payload, int32_t serverCodecModeSupport);
bool core_rtsp_parse_server_port(const CORE_RTSP_OPTION* options, uint16_t* port);
