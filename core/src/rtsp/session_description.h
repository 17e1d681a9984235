// The session description the client announces to the host.
#pragma once

#include "core.h"
#include "rtsp_handshake.h"

#include <string>
#include <vector>

#define CORE_SDP_MAX_NAME 128

struct CORE_SDP_ATTRIBUTE {
  std::string name;  // at most CORE_SDP_MAX_NAME characters
  std::string value;
};
using CORE_SDP_ATTRIBUTES = std::vector<CORE_SDP_ATTRIBUTE>;

bool core_sdp_build(CORE_RTSP_CONNECTION* connection, int clientVersion, std::string* body);
// The attributes of the session description; false when one of them could not be added.
bool core_sdp_add_attributes(CORE_RTSP_CONNECTION* connection, const char* addressText, CORE_SDP_ATTRIBUTES* list);
int core_sdp_add_attribute(CORE_SDP_ATTRIBUTES* list, const char* name, const char* value);
