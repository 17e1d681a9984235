// The core's C entry points that ask the running connection about its control stream.
#include "control_stream.h"
#include "core.h"
#include "core_instance.h"

bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance) {
  return core_control_estimated_rtt(&core_instance.controlStream, rtt, variance);
}

bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata) {
  return core_control_hdr_metadata(&core_instance.controlStream, metadata);
}
