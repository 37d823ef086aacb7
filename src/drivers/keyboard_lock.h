// The keyboard lock: while locked, keyboard_sink owns int 09h and throws
// every byte from the 8042 away, so no key (Ctrl-C, Ctrl-Break, Pause,
// Ctrl-Alt-Del included) reaches the BIOS, DOS or the program.
#ifndef FLX_DRIVERS_KEYBOARD_LOCK_H
#define FLX_DRIVERS_KEYBOARD_LOCK_H

#include <stdint.h>

#include "platform.h"

constexpr uint8_t KEYBOARD_VECTOR = 0x09;  // IRQ 1
constexpr uint16_t I8042_DATA_REG = 0x60;
constexpr uint16_t I8042_STATUS_REG = 0x64;
constexpr uint8_t I8042_STR_OBF = 0x01;  // output buffer full

// The int 09h handler found by keyboard_lock.
extern far_handler saved_keyboard_vector;

// Called once each: keyboard_lock before com_open, keyboard_unlock after
// com_close. A second keyboard_lock would save keyboard_sink itself.
// keyboard_unlock also marks every modifier as released in the BIOS's
// keyboard state (the lock states stay).
void keyboard_lock();
void keyboard_unlock();
// The int 09h handler while locked.
void keyboard_sink();

#endif
