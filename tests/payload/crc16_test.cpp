// The CRC-16 of the code image check: the table-free byte update against the
// one-bit-at-a-time definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "payload/payload.h"

namespace {

uint16_t bitwise_update(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(Crc16, CheckValueOverDigits) {
    const char* digits = "123456789";
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < std::strlen(digits); ++i) crc = crc16_update(crc, static_cast<uint8_t>(digits[i]));
    EXPECT_EQ(crc, 0x6F91);
}

TEST(Crc16, ByteUpdateEqualsBitwiseUpdateForEveryCrcAndByte) {
    for (uint32_t crc = 0; crc <= 0xFFFF; ++crc) {
        for (uint32_t byte = 0; byte <= 0xFF; ++byte) {
            const uint16_t expected = bitwise_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(byte));
            const uint16_t got = crc16_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(byte));
            if (got != expected) {
                FAIL() << "crc " << std::hex << crc << " byte " << byte << ": " << got << " != " << expected;
            }
        }
    }
}

// The image check folds two bytes into the running value as one
// little-endian word and takes two steps; that is two byte updates.
TEST(Crc16, WordFoldEqualsTwoByteUpdates) {
    for (uint32_t crc = 0; crc <= 0xFFFF; ++crc) {
        for (uint32_t word = crc * 40503u % 65536u, n = 0; n < 64; ++n, word = (word * 75 + 74) % 65537u % 65536u) {
            const uint16_t folded = crc16_step(crc16_step(static_cast<uint16_t>(crc ^ word)));
            const uint16_t bytes = crc16_update(crc16_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(word)),
                                                static_cast<uint8_t>(word >> 8));
            if (folded != bytes) FAIL() << "crc " << std::hex << crc << " word " << word << ": " << folded << " != " << bytes;
        }
    }
}

}  // namespace
