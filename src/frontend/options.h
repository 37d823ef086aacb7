// The command line: one argument at a time into the settings record.
#ifndef FLX_OPTIONS_H
#define FLX_OPTIONS_H

#include <stdint.h>

// Applies one argument; returns 2 to go on, 3 after an information option,
// 4 to 12 for an error.
int16_t parse_option(const char* argument);

// Each gets the argument from its option letter on.
int16_t parse_addr(const char* option);
int16_t parse_rate(const char* option);
int16_t parse_com(const char* option);
int16_t parse_irq(const char* option);

// After the arguments: 33 when the UART's ports, base+0 to base+6, would
// fall below 0x100 (the system board's: DMA, PIC, timer, keyboard
// controller, CMOS) or wrap past 0xFFFF; else 2.
int16_t check_base_addr();

struct rate_prefix {
    char key[2];
    int16_t rate_hundreds;
    uint8_t divisor;
};
extern const rate_prefix rate_prefixes[5];

#endif
