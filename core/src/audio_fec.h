// The audio FEC queue's entry that takes the time: the age of an incomplete block is measured
// against `nowUs`, so tests can age blocks without waiting.
#pragma once

#include "core_audio.h"

#include <cstdint>

// As core_rtp_audio_queue_add_packet, at the time `nowUs` (core_clock's scale).
int core_rtp_audio_queue_add_packet_at(CORE_RTP_AUDIO_QUEUE* queue, const uint8_t* packet, int length,
                                       uint64_t nowUs);
