// validate_image over the embedded code image, and what a damaged copy of
// the program does to it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fresh_process.h"
#include "payload/payload.h"
#include "pc/machine.h"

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

// The check reads each chunk in blocks (payload_read) and takes it two
// bytes a step: chunks of odd length, a last block shorter than the others,
// and the start of each chunk in the table's order all count.
TEST(ValidateImage, ChargesEachByteItReadsAsTheCostModelSays) {
    FLX_FRESH({
        host::machine& m = host::machine::get();
        uint32_t bytes = 0;
        for (int i = 0; i < code_chunk_count; ++i) bytes += code_chunks.lengths[i];
        const host::nanos before = m.clock.now();
        EXPECT_EQ(validate_image(), expected_crc);
        // Beside the BIOS's timer ticks that fall in the check (about 1 ms
        // of their handlers over 0.60 s), nothing but the bytes read.
        const host::nanos charged = static_cast<host::nanos>(bytes) * m.costs.image_check_byte;
        EXPECT_GE(m.clock.now() - before, charged);
        EXPECT_LT(m.clock.now() - before, charged + 1'000'000);
    });
}

struct read_case {
    const char* name;
    int chunk;
    uint16_t index;  // from the chunk's end when `from_end`
    uint16_t count;
    bool from_end;
};

class PayloadRead : public ::testing::TestWithParam<read_case> {};

// payload_read copies exactly the bytes named, and nothing past them.
TEST_P(PayloadRead, CopiesTheNamedBytesAndNoMore) {
    const read_case& c = GetParam();
    const payload_ptr start = code_chunks.starts[c.chunk];
    const uint16_t length = code_chunks.lengths[c.chunk];
    const uint16_t index = c.from_end ? static_cast<uint16_t>(length - c.index) : c.index;
    ASSERT_LE(index + c.count, length);
    std::vector<uint8_t> buffer(c.count + 8, 0x5A);
    payload_read(start, index, buffer.data() + 4, c.count);
    for (uint16_t i = 0; i < c.count; ++i) ASSERT_EQ(buffer[4 + i], payload_byte(start, static_cast<uint16_t>(index + i))) << i;
    for (int g : {0, 1, 2, 3}) EXPECT_EQ(buffer[g], 0x5A);
    for (int g : {0, 1, 2, 3}) EXPECT_EQ(buffer[4 + c.count + g], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PayloadRead,
                         ::testing::Values(read_case{"OneByteAtTheStart", 0, 0, 1, false},
                                           read_case{"ThreeBytesAtAnOddIndex", 1, 1, 3, false},
                                           read_case{"AWholeBlock", 2, 256, 256, false},
                                           read_case{"AnOddBlockToTheLastByte", 1, 37, 37, true},
                                           read_case{"TheLastByte", 5, 1, 1, true},
                                           read_case{"NothingAtAll", 3, 10, 0, false}),
                         [](const ::testing::TestParamInfo<read_case>& i) { return std::string(i.param.name); });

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
