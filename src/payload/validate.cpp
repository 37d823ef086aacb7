// The start-up check of the carried modem code image.
#include "payload/payload.h"

namespace {

// Each chunk is read a block at a time into program memory (payload_read
// copies it in wide moves) and checked from there two bytes a step.
constexpr uint16_t block_bytes = 256;
uint8_t block[block_bytes];

// Kept out of validate_image so that its loop has the registers to itself.
[[gnu::noinline]] uint16_t check_block(uint16_t crc, const uint8_t* bytes, uint16_t count) {
    const uint8_t* end = bytes + (count & ~1u);
    for (const uint8_t* p = bytes; p != end; p += 2) {
        crc = static_cast<uint16_t>(crc ^ (p[0] | (p[1] << 8)));
        crc = crc16_step(crc);
        crc = crc16_step(crc);
    }
    if (count & 1u) crc = crc16_update(crc, bytes[count - 1]);
    return crc;
}

}  // namespace

// The CRC-16 of the code image as it is stored now: the six chunks of
// code_chunks in table order, each from its first byte to its last, every
// byte through crc16_update (two at a time folded into one word, which
// gives the same value). The filler between chunks and the loader are not
// covered.
uint16_t validate_image() {
    uint16_t crc = 0xFFFF;
    for (uint16_t chunk = 0; chunk < code_chunk_count; ++chunk) {
        const payload_ptr start = code_chunks.starts[chunk];
        const uint16_t length = code_chunks.lengths[chunk];
        for (uint32_t at = 0; at < length; at += block_bytes) {
            uint16_t count = length - at < block_bytes ? static_cast<uint16_t>(length - at) : block_bytes;
            payload_read(start, static_cast<uint16_t>(at), block, count);
            crc = check_block(crc, block, count);
        }
    }
    return crc;
}
