// The session description the client announces to the host.
#pragma once

#include "core.h"

#include <string>

#define CORE_SDP_MAX_NAME 128

struct CORE_SDP_ATTRIBUTE {
  // The name is stored inline with one byte beyond CORE_SDP_MAX_NAME, so a 128-character name
  // still has room for its terminator. The value is a pointer with its length kept beside it.
  char name[CORE_SDP_MAX_NAME + 1];
  char* value;
  int valueLength;
  CORE_SDP_ATTRIBUTE* next;
};

bool core_sdp_build(int clientVersion, std::string* body);
CORE_SDP_ATTRIBUTE* core_sdp_add_attributes(const char* addressText);
int core_sdp_add_attribute(CORE_SDP_ATTRIBUTE** list, const char* name, const char* value);
void core_sdp_free_attributes(CORE_SDP_ATTRIBUTE* list);
