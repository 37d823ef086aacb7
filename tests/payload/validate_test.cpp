// validate_image over the embedded code image, and what a damaged copy of
// the program does to it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fresh_process.h"
#include "payload/payload.h"

namespace {

uint16_t reference_crc_of_chunks() {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < code_chunk_count; ++i) {
        for (uint32_t j = 0; j < code_chunks.lengths[i]; ++j) {
            crc ^= code_chunks.starts[i][j];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
    }
    return crc;
}

// Inverts one byte of the program's constant data in place (the page is
// made writable first; only ever done in a forked child).
void flip(const uint8_t* byte) {
    const long page = ::sysconf(_SC_PAGESIZE);
    auto* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(byte) & ~static_cast<uintptr_t>(page - 1));
    ASSERT_EQ(::mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE), 0);
    *const_cast<uint8_t*>(byte) ^= 0xFF;
}

TEST(ValidateImage, EqualsExpectedCrcAndTheBitwiseCrcOfTheChunks) {
    EXPECT_EQ(validate_image(), expected_crc);
    EXPECT_EQ(validate_image(), reference_crc_of_chunks());
}

TEST(ValidateImage, AnyChangedChunkByteChangesTheResult) {
    // The first, a middle and the last byte of every chunk.
    for (int i = 0; i < code_chunk_count; ++i) {
        for (uint16_t at : {uint16_t{0}, static_cast<uint16_t>(code_chunks.lengths[i] / 2),
                            static_cast<uint16_t>(code_chunks.lengths[i] - 1)}) {
            SCOPED_TRACE("chunk " + std::to_string(i + 1) + " byte " + std::to_string(at));
            FLX_FRESH({
                const uint16_t before = validate_image();
                flip(code_chunks.starts[i] + at);
                EXPECT_NE(validate_image(), before);
                EXPECT_NE(validate_image(), expected_crc);
            });
        }
    }
}

TEST(ValidateImage, FillerAndLoaderBytesAreNotCovered) {
    FLX_FRESH({
        const uint16_t before = validate_image();
        // Every filler byte between consecutive chunks, and every loader byte.
        for (int i = 0; i + 1 < code_chunk_count; ++i) {
            const uint8_t* end = code_chunks.starts[i] + code_chunks.lengths[i];
            ASSERT_LT(end, code_chunks.starts[i + 1]) << "no filler after chunk " << i + 1;
            for (const uint8_t* p = end; p < code_chunks.starts[i + 1]; ++p) flip(p);
        }
        for (uint16_t j = 0; j < loader_length; ++j) flip(loader_image + j);
        EXPECT_EQ(validate_image(), before);
    });
}

}  // namespace
