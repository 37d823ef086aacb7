// CRC-16/MCRF4XX: polynomial 0x1021 taken least significant bit first
// (0x8408 reflected), start 0xFFFF, no final exclusive-or.
#ifndef FLX_PAYLOAD_CRC16_H
#define FLX_PAYLOAD_CRC16_H

#include <stdint.h>

// The eight single-bit steps of the reflected polynomial over the low byte
// of `crc`, into which the next byte has already been folded by an
// exclusive-or, done at once without a table: a few shifts and
// exclusive-ors. Since the steps are linear, a caller may fold two bytes at
// once (a little-endian word: the first byte low) and take two steps.
[[gnu::always_inline]] inline uint16_t crc16_step(uint16_t crc) {
    uint8_t x = static_cast<uint8_t>(crc);
    x = static_cast<uint8_t>(x ^ (x << 4));
    // (crc >> 8) and (x << 8) share no bit: one word of two bytes.
    return static_cast<uint16_t>(((static_cast<uint16_t>(x) << 8) | (crc >> 8)) ^ (static_cast<uint16_t>(x) << 3) ^
                                 (x >> 4));
}

// One whole byte: the running CRC and the byte give the new running CRC.
inline uint16_t crc16_update(uint16_t crc, uint8_t byte) { return crc16_step(static_cast<uint16_t>(crc ^ byte)); }

#endif
