#pragma once
// Entry points of the streaming core that the bindings call and that the core's public headers
// do not declare yet; the input senders come from core_input.h. The declarations mirror the
// core's own signatures; the bindings are linked against the real core in the application and
// against a scriptable fake in tests.
#include <core.h>
#include <core_input.h>

#include <cstdint>

int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags);
void core_stop_connection();
bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance);
bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata);
