// The images FLX carries: the loader and the modem code, both Intel HEX
// records in raw byte form, sent to the modem unchanged.
#ifndef FLX_PAYLOAD_H
#define FLX_PAYLOAD_H

#include <stdint.h>

#include "payload/crc16.h"
#include "platform.h"

constexpr uint16_t code_chunk_count = 6;

// The modem code image, as six chunks in order. Each chunk starts on a
// 16-byte boundary; what lies between chunks in storage is not image.
struct chunk_table {
    payload_ptr starts[code_chunk_count];
    uint16_t lengths[code_chunk_count];
};

extern const chunk_table code_chunks;
extern const payload_ptr loader_image;  // one chunk of loader_length bytes
extern const uint16_t loader_length;    // 6187 for the images as built
extern const uint16_t expected_crc;     // CRC-16 of the code image as built

uint16_t validate_image();

#endif
