// The first 8259A interrupt controller of a PC, as the drivers program it.
#ifndef FLX_DRIVERS_I8259_H
#define FLX_DRIVERS_I8259_H

#include <stdint.h>

constexpr uint16_t PIC_COMMAND = 0x20;  // OCW2: end of interrupt
constexpr uint16_t PIC_IMR = 0x21;      // interrupt mask register
constexpr uint8_t PIC_EOI = 0x20;       // non-specific end of interrupt
constexpr uint8_t PIC_VECTOR_BASE = 8;  // IRQ n raises vector 8 + n
constexpr uint8_t PIC_CASCADE_IRQ = 2;  // the second controller, where there is one

#endif
