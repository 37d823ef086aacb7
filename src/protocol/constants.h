// Byte values of the modem's download protocol. The modem's download monitor
// is built with the same values; the modem simulator (sim/modem) uses this
// header too. docs/wire.md shows them on the wire.
//
// No byte that the modem sends in a handshake may be XON (0x11) or XOFF
// (0x13): flow control is on during the second handshake, and the driver
// would take such a byte as a pacing character.
#ifndef FLX_PROTOCOL_CONSTANTS_H
#define FLX_PROTOCOL_CONSTANTS_H

#include <stdint.h>

#include "drivers/flow_control.h"

// Sent first in every handshake, at the user's bit rate.
constexpr uint8_t probe_sequence[10] = {0x1B, 0x1B, 0x4E, 0x56, 0x4B, 0x2D, 0x44, 0x4C, 0x44, 0x0D};
constexpr uint16_t probe_length = 10;
// The modem answers the probe with any one of these.
constexpr uint8_t ack_bytes[3] = {0x06, 0x86, 0x5A};
constexpr uint16_t ack_count = 3;
// Sent at 19200 bps; the modem echoes it at 9600 bps.
constexpr uint8_t sync_byte = 0xC3;
// Sent right after stage code 2 (key set 1) and stage code 4 (key set 2).
constexpr uint8_t loader_stage_key[2] = {0x3C, 0x5A};
constexpr uint8_t code_stage_key[2] = {0xA5, 0x96};

constexpr uint8_t loader_stage_code = 2;
constexpr uint8_t code_stage_code = 4;
constexpr uint8_t rejection_byte = 0x00;

// Identification values the system accepts.
constexpr uint8_t platform_ids[5] = {13, 12, 2, 5, 9};
constexpr uint16_t platform_id_count = 5;
constexpr uint8_t country_ids[2] = {0xE2, 0};
constexpr uint16_t country_id_count = 2;

// Fixed divisors of the sync exchange.
constexpr uint8_t sync_send_divisor = 6;   // 19200 bps
constexpr uint8_t sync_echo_divisor = 12;  // 9600 bps

// Status and verdict bytes the modem sends.
constexpr uint8_t modem_erasing = 21;
constexpr uint8_t modem_erased = 22;
constexpr uint8_t modem_verdict_good = 20;

// The rule at the top of this file, checked when the program is built: the
// acknowledgements, the sync echo, the accepted identification values and
// the two status bytes; the verdict too, which also comes with flow control
// on. (The third identification byte is 0; the fourth is the modem's own.)
constexpr bool is_pacing_byte(uint8_t b) { return b == ASCII_XON || b == ASCII_XOFF; }
constexpr bool free_of_pacing_bytes(const uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        if (is_pacing_byte(bytes[i])) return false;
    }
    return true;
}
static_assert(sizeof ack_bytes == ack_count && sizeof platform_ids == platform_id_count &&
              sizeof country_ids == country_id_count, "a count that differs from its table");
static_assert(free_of_pacing_bytes(ack_bytes, ack_count), "an acknowledgement byte is XON or XOFF");
static_assert(free_of_pacing_bytes(platform_ids, platform_id_count), "a platform id is XON or XOFF");
static_assert(free_of_pacing_bytes(country_ids, country_id_count), "a country id is XON or XOFF");
static_assert(!is_pacing_byte(sync_byte), "the sync byte is XON or XOFF");
static_assert(!is_pacing_byte(modem_erasing) && !is_pacing_byte(modem_erased) &&
              !is_pacing_byte(modem_verdict_good), "a status byte of the modem is XON or XOFF");

#endif
