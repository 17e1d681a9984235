// Input stream of the streaming core: the application's keyboard, mouse, wheel and controller
// events become the host's input packets, queued and sent from the "InputSend" thread.
#pragma once

#include "core.h"

#include <cstdint>

// Senders. Results: 0 queued or merged; CORE_ERR_INPUT_NOT_STARTED (-2) before the start or
// after the stop; -1 no record could be had; 1 or 2 the packet queue refused the packet (shut
// down, full); CORE_ERR_UNSUPPORTED (-5501) when the host does not support the event.
int core_send_mouse_move(int16_t dx, int16_t dy);
int core_send_mouse_position(int16_t x, int16_t y, int16_t referenceWidth, int16_t referenceHeight);
int core_send_mouse_button(uint8_t action, uint8_t button);
int core_send_keyboard_event_ex(int16_t keyCode, uint8_t keyAction, uint8_t modifiers, uint8_t flags);
int core_send_keyboard_event(int16_t keyCode, uint8_t keyAction, uint8_t modifiers);
int core_send_controller_state(int16_t controllerNumber, int16_t activeMask, int32_t buttons, uint8_t leftTrigger,
                               uint8_t rightTrigger, int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                               int16_t rightStickY);
int core_send_multi_controller_state(int16_t controllerNumber, int16_t activeMask, int32_t buttons, uint8_t leftTrigger,
                                     uint8_t rightTrigger, int16_t leftStickX, int16_t leftStickY, int16_t rightStickX,
                                     int16_t rightStickY);
int core_send_high_res_scroll(int16_t amount);
int core_send_scroll(int8_t notches);
int core_send_high_res_hscroll(int16_t amount);
int core_send_hscroll(int8_t notches);
int core_send_controller_arrival(uint8_t controllerNumber, uint16_t activeMask, uint8_t type, uint32_t supportedButtons,
                                 uint16_t capabilities);
