#pragma once
// Entry points of the streaming core that the bindings call and that the core's public header
// does not declare yet. The declarations mirror the core's own signatures; the bindings are
// linked against the real core in the application and against a scriptable fake in tests.
#include <core.h>

#include <cstdint>

int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags);
void core_stop_connection();
bool core_get_estimated_rtt(uint32_t* rtt, uint32_t* variance);
bool core_get_hdr_metadata(CORE_HDR_METADATA* metadata);

int core_send_mouse_move(int16_t dx, int16_t dy);
int core_send_mouse_position(int16_t x, int16_t y, int16_t referenceWidth, int16_t referenceHeight);
int core_send_mouse_button(uint8_t action, uint8_t button);
int core_send_keyboard_event(int16_t keyCode, uint8_t keyAction, uint8_t modifiers);
int core_send_scroll(int8_t notches);
int core_send_high_res_scroll(int16_t amount);
int core_send_hscroll(int8_t notches);
int core_send_high_res_hscroll(int16_t amount);
int core_send_multi_controller_state(int16_t controllerNumber, int16_t activeMask, int32_t buttons, uint8_t leftTrigger,
                                     uint8_t rightTrigger, int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                                     int16_t rightStickY);
int core_send_controller_arrival(uint8_t controllerNumber, uint16_t activeMask, uint8_t type,
                                 uint32_t supportedButtons, uint16_t capabilities);
