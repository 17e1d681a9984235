// The control stream of the connection: its start and stop, the messages the other units
// queue on it and the reliable-UDP helpers it shares with the RTSP transport.
#pragma once

#include "core.h"

#include <base/clock.h>

#include <cstdint>

#include <sys/socket.h>

// Control stream of the connection.
int core_control_init();
// As core_control_init, with the clock (production: core_clock()) that times the windows of the
// connection status judgement.
int core_control_init_with_clock(const base::Clock& clock);
int core_control_start();
int core_control_stop();
void core_control_destroy();
void core_control_request_idr();
void core_control_queue_rfi_range(uint32_t firstFrame, uint32_t lastFrame);
void core_control_queue_ltr_ack(uint32_t frame, bool acknowledge);
void core_control_queue_frame_fec_status(const uint8_t* status);
void core_control_update_connection_status(uint32_t frame);
int sendInputPacketOnControlStream(const uint8_t* data, int16_t length, uint8_t channel, uint32_t flags,
                                   bool moreToCome);
void core_control_flush();
uint8_t core_control_hdr_enabled();
