// Reading the host's DESCRIBE reply and the ports of its SETUP replies.
#pragma once

#include "rtsp.h"

#include <cstdint>

int core_rtsp_read_describe(const char* payload, int32_t serverCodecModeSupport);
bool core_rtsp_parse_server_port(const CORE_RTSP_OPTION* options, uint16_t* port);
