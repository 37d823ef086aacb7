// CRC-16/MCRF4XX: polynomial 0x1021 taken least significant bit first
// (0x8408 reflected), start 0xFFFF, no final exclusive-or.
#include "payload/payload.h"

// One whole byte at a time, without a table: the eight single-bit steps of
// the reflected polynomial folded into a few shifts and exclusive-ors.
uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    uint8_t x = static_cast<uint8_t>(crc ^ byte);
    x = static_cast<uint8_t>(x ^ (x << 4));
    return static_cast<uint16_t>((crc >> 8) ^ (static_cast<uint16_t>(x) << 8) ^
                                 (static_cast<uint16_t>(x) << 3) ^ (x >> 4));
}
