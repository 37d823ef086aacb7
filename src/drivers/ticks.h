// Countdowns run down by the BIOS user timer tick (int 1Ch, about 18.2 Hz).
// The main line arms one with a single store and polls it for 0; only
// tick_handler decreases them. com_open installs tick_handler and com_close
// removes it, so they run exactly while the serial port is open.
#ifndef FLX_DRIVERS_TICKS_H
#define FLX_DRIVERS_TICKS_H

#include <stdint.h>

#include "platform.h"

constexpr uint8_t USER_TICK_VECTOR = 0x1C;

extern shared<uint16_t> timeout_ticks;  // response time limits
extern shared<uint16_t> delay_ticks;    // short fixed delays
extern shared<uint16_t> quiet_ticks;    // settle times and quiet periods

// The int 1Ch handler found by com_open; tick_handler chains to it on
// every tick and com_close puts it back.
extern volatile far_handler saved_tick_vector;

// The int 1Ch handler: each nonzero countdown loses one. It is installed
// through handler_entry_chained with saved_tick_vector, whose handler then
// runs as an interrupt after it.
void tick_handler();

#endif
