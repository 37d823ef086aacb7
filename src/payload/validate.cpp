// The start-up check of the carried modem code image.
#include "payload/payload.h"

// The CRC-16 of the code image as it is stored now: the six chunks of
// code_chunks in table order, each from its first byte to its last. The
// filler between chunks and the loader are not covered.
uint16_t validate_image() {
    uint16_t crc = 0xFFFF;
    for (uint16_t chunk = 0; chunk < code_chunk_count; ++chunk) {
        const payload_ptr start = code_chunks.starts[chunk];
        const uint16_t length = code_chunks.lengths[chunk];
        for (uint16_t index = 0; index < length; ++index) {
            crc = crc16_update(crc, payload_byte(start, index));
        }
    }
    return crc;
}
