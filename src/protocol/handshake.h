// The handshake that brings the modem's download monitor into one stage.
#ifndef FLX_PROTOCOL_HANDSHAKE_H
#define FLX_PROTOCOL_HANDSHAKE_H

#include <stdint.h>

// Set to 1 when a reply's platform (country) id is accepted; never cleared
// while the program runs, so the second handshake inherits the first's.
extern int16_t platform_ok;
extern int16_t country_ok;

// 14 accepted (stage code and key sent), 15 failed, 16 platform refused,
// 18 country refused. key_set 2 selects the code stage key, any other the
// loader stage key; only the low byte of stage_code goes on the line.
int16_t handshake(int16_t stage_code, int16_t key_set);

// Ticks allowed for the status bytes after an accepted handshake.
constexpr uint16_t first_status_ticks = 180;
constexpr uint16_t erase_ticks = 2184;  // about 2 minutes

#endif
