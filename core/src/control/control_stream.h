// The control stream of the connection: its start and stop, and the messages the other units
// queue on it.
#pragma once

#include "control_stream_state.h"
#include "core.h"

#include <base/clock.h>

#include <cstdint>

// Each call takes the stream's own state, whose connection view its owner has bound.
int core_control_init(CORE_CONTROL_STREAM* control);
// As core_control_init, with the clock (production: core_clock()) that times the windows of the
// connection status judgement and the TCP answers' limit.
int core_control_init_with_clock(CORE_CONTROL_STREAM* control, const base::Clock& clock);
int core_control_start(CORE_CONTROL_STREAM* control);
int core_control_stop(CORE_CONTROL_STREAM* control);
void core_control_destroy(CORE_CONTROL_STREAM* control);
void core_control_request_idr(CORE_CONTROL_STREAM* control);
void core_control_queue_rfi_range(CORE_CONTROL_STREAM* control, uint32_t firstFrame, uint32_t lastFrame);
void core_control_queue_ltr_ack(CORE_CONTROL_STREAM* control, uint32_t frame, bool acknowledge);
void core_control_queue_frame_fec_status(CORE_CONTROL_STREAM* control, const uint8_t* status);
void core_control_update_connection_status(CORE_CONTROL_STREAM* control, uint32_t frame);
int core_control_send_input(CORE_CONTROL_STREAM* control, const uint8_t* data, int16_t length, uint8_t channel,
                            uint32_t flags, bool moreToCome);
void core_control_flush(CORE_CONTROL_STREAM* control);
uint8_t core_control_hdr_enabled(const CORE_CONTROL_STREAM* control);
// The reliable-UDP peer's round-trip estimate; false without a connected peer.
bool core_control_estimated_rtt(CORE_CONTROL_STREAM* control, uint32_t* rtt, uint32_t* variance);
// The host's HDR metadata while the host has HDR on; false otherwise or on hosts that send none.
bool core_control_hdr_metadata(CORE_CONTROL_STREAM* control, CORE_HDR_METADATA* metadata);
