// The serial and console settings of the run, chosen on the command line.
#ifndef FLX_SETTINGS_H
#define FLX_SETTINGS_H

#include <stdint.h>

struct settings_record {
    int16_t rate_hundreds;  // bit rate / 100, for the settings display only
    uint16_t base_addr;     // I/O base of the UART
    uint16_t verbose;       // nonzero: normal console output; /q clears it
    uint16_t skip_confirm;  // /p sets it: no question before the download
    uint8_t com_port;       // 1..4 standard, 5 custom (after /a or /i)
    uint8_t irq;            // IRQ of the UART on the first controller
    uint8_t divisor;        // divisor latch low byte: 115200 / bit rate
};

// com_port value of a port given by address or IRQ rather than by number.
constexpr uint8_t custom_port = 5;

// COM2 at 57600 bps.
constexpr settings_record default_settings = {576, 0x2F8, 1, 0, 2, 3, 2};

extern settings_record settings;

#endif
