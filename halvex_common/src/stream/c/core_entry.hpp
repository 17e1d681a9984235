#pragma once
// Entry points of the streaming core that the bindings call and that the core's public headers
// do not declare yet; the connection start and stop come from core_connection.h and the input
// senders from core_input.h. The declarations mirror the core's own signatures; the bindings are
// linked against the real core in the application and against a scriptable fake in tests.
#include <core.h>
#include <core_connection.h>
#include <core_input.h>

#include <cstdint>

bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance);
bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata);
