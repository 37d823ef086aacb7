// The two bytes of XON/XOFF flow control. The serial driver stops sending
// at XOFF and goes on at XON (drivers/serial.cpp); no byte the modem sends
// in a handshake may be one of them (protocol/constants.h). The emulated
// PC's wire trace and event stream and the modem simulator take them from
// here as well.
#ifndef FLX_DRIVERS_FLOW_CONTROL_H
#define FLX_DRIVERS_FLOW_CONTROL_H

#include <stdint.h>

constexpr uint8_t ASCII_XON = 0x11;
constexpr uint8_t ASCII_XOFF = 0x13;

#endif
