// The images as embedded in the program, read back with a record reader of
// this test's own: lengths, chunk table, storage alignment, every rule of the
// record stream the modem takes, and the firmware's check value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload.h"

// The build defines these 0 when a user's image is embedded instead of the
// synthetic one; the synthetic images' own properties are then not tested.
#ifndef FLX_SYNTHETIC_CODE
#define FLX_SYNTHETIC_CODE 1
#endif
#ifndef FLX_SYNTHETIC_LOADER
#define FLX_SYNTHETIC_LOADER 1
#endif

// The skip returns from the function it stands in, so use this directly in a test body, ahead of
// the checks it guards; inside a helper the test itself would carry on.
#define SKIP_UNLESS_SYNTHETIC(which) \
    if (!(which)) GTEST_SKIP() << "a user's image is embedded"

namespace {

std::vector<uint8_t> read_chunk(payload_ptr start, uint16_t length) {
    std::vector<uint8_t> bytes;
    for (uint16_t i = 0; i < length; ++i) bytes.push_back(payload_byte(start, i));
    return bytes;
}

// Joins the chunks in table order, since records run across the cuts. An offset into the result is
// a running sum of chunk lengths, which the test of the chunk cuts relies on.
std::vector<uint8_t> joined_code() {
    std::vector<uint8_t> all;
    for (int i = 0; i < code_chunk_count; ++i) {
        const std::vector<uint8_t> chunk = read_chunk(code_chunks.starts[i], code_chunks.lengths[i]);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

// Bit-by-bit CRC, low bit first, from 0xFFFF and with no final inversion. It calls none of the
// program's own CRC functions, so a fault in those cannot hide one in the images. Empty input
// gives 0xFFFF.
uint16_t reference_crc(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

// What a walk over a record stream found. Rule faults are collected as text.
struct stream_walk {
    std::vector<size_t> record_starts;  // raw offsets, plus the end of the stream
    std::vector<uint8_t> types;
    std::vector<uint8_t> firmware;      // data bytes in stream order
    std::vector<uint32_t> addresses;    // the address of each firmware byte
    std::vector<std::string> faults;
};

// Steps from record to record by the count byte, noting faults and carrying on, so one walk can
// report several. Only a record that overruns the stream stops it, as nothing after that could be
// located.
stream_walk walk(const std::vector<uint8_t>& raw) {
    stream_walk w;
    auto fault = [&](size_t at, const std::string& what) {
        w.faults.push_back("record at " + std::to_string(at) + ": " + what);
    };
    size_t at = 0;
    int paragraph = -1;
    long next_offset = -1;  // where the next data record of this segment must start
    while (at < raw.size()) {
        w.record_starts.push_back(at);
        const size_t n = raw[at];
        // A record is a count, two offset bytes, a type, n data bytes and a checksum, n + 5 bytes
        // in all. This comes before the checksum loop, which reads every one of them.
        if (at + n + 5 > raw.size()) {
            fault(at, "runs past the end");
            break;
        }
        unsigned sum = 0;
        for (size_t i = 0; i < n + 5; ++i) sum += raw[at + i];
        // The checksum byte brings the sum of the whole record to a multiple of 256: the end
        // record 00 00 00 01 FF sums to 1 + 255 = 256.
        if (sum % 256 != 0) fault(at, "bad checksum");
        const unsigned offset = raw[at + 1] << 8 | raw[at + 2];
        const uint8_t type = raw[at + 3];
        const uint8_t* data = &raw[at + 4];
        w.types.push_back(type);
        switch (type) {
        case 0:
            if (paragraph < 0) fault(at, "data before any segment record");
            if (n < 1 || n > 16) fault(at, "data length " + std::to_string(n));
            // Together with the next check this lets only the last data record of a segment be
            // shorter than 16 bytes: 10 bytes at 0x20 make 0x2A the next offset, which is no
            // multiple of 16.
            if (offset % 16 != 0) fault(at, "offset not a multiple of 16");
            if (next_offset >= 0 && offset != next_offset) fault(at, "not where the previous one ended");
            // Ending exactly at 0x10000 is allowed. No 16-bit offset can then equal next_offset,
            // so a segment record has to come before more data.
            if (offset + n > 0x10000) fault(at, "crosses 64 KiB");
            for (size_t i = 0; i < n; ++i) {
                w.firmware.push_back(data[i]);
                w.addresses.push_back(static_cast<uint32_t>(paragraph) * 16 + offset + static_cast<uint32_t>(i));
            }
            next_offset = offset + static_cast<long>(n);
            break;
        case 2: {
            if (n != 2 || offset != 0) fault(at, "bad segment record");
            const int next = data[0] << 8 | data[1];
            // paragraph starts at -1, so a first segment of 0 passes, while a repeated one is a
            // fault.
            if (next <= paragraph) fault(at, "segment does not advance");
            paragraph = next;
            next_offset = -1;
            break;
        }
        case 3:
            if (n != 4 || offset != 0) fault(at, "bad start record");
            break;
        case 1:
            if (n != 0 || offset != 0) fault(at, "bad end record");
            break;
        default:
            fault(at, "record type " + std::to_string(type));
        }
        at += n + 5;
    }
    w.record_starts.push_back(raw.size());
    if (w.types.size() < 3 || w.types.front() != 2) w.faults.push_back("does not begin with a segment record");
    if (w.types.size() < 3 || w.types[w.types.size() - 2] != 3 || w.types.back() != 1) {
        w.faults.push_back("does not end with a start record and an end record");
    }
    // The bound leaves out the last two records, where these types belong; written as i + 2 it
    // does not wrap around when there are fewer than two.
    for (size_t i = 0; i + 2 < w.types.size(); ++i) {
        if (w.types[i] == 1 || w.types[i] == 3) w.faults.push_back("start or end record before the end");
    }
    return w;
}

void expect_sound_stream(const std::vector<uint8_t>& raw, const char* name) {
    SCOPED_TRACE(name);
    const stream_walk w = walk(raw);
    EXPECT_EQ(w.record_starts.back(), raw.size());
    for (const std::string& f : w.faults) ADD_FAILURE() << f;
    // Segments that advance by less than 64 KiB could still overlap: paragraphs 0 and 1 lie only
    // 16 bytes apart. Strictly rising addresses rule that out, while gaps are allowed.
    for (size_t i = 1; i < w.addresses.size(); ++i) {
        ASSERT_LT(w.addresses[i - 1], w.addresses[i]) << "firmware bytes out of address order";
    }
    // The firmware's check value: the last two bytes hold the CRC of the
    // bytes before them, low byte first.
    ASSERT_GE(w.firmware.size(), 2u);
    const std::vector<uint8_t> body(w.firmware.begin(), w.firmware.end() - 2);
    const uint16_t crc = reference_crc(body);
    // A body whose CRC is 0x6F91 must be followed by 91 6F.
    EXPECT_EQ(w.firmware[w.firmware.size() - 2], crc & 0xFF);
    EXPECT_EQ(w.firmware.back(), crc >> 8);
}

TEST(PayloadImage, LengthsAndChunkTableAsBuilt) {
    SKIP_UNLESS_SYNTHETIC(FLX_SYNTHETIC_CODE && FLX_SYNTHETIC_LOADER);
    const uint16_t lengths[code_chunk_count] = {59950, 60005, 60005, 60005, 60005, 20028};
    for (int i = 0; i < code_chunk_count; ++i) EXPECT_EQ(code_chunks.lengths[i], lengths[i]) << "chunk " << i;
    EXPECT_EQ(joined_code().size(), 319998u);
    EXPECT_EQ(loader_length, 6187);
}

TEST(PayloadImage, ChunksAndLoaderLieApartOnSixteenByteBoundaries) {
    struct span {
        uintptr_t begin, end;
    };
    std::vector<span> spans;
    for (int i = 0; i < code_chunk_count; ++i) {
        const auto begin = reinterpret_cast<uintptr_t>(code_chunks.starts[i]);
        spans.push_back({begin, begin + code_chunks.lengths[i]});
    }
    const auto loader = reinterpret_cast<uintptr_t>(loader_image);
    spans.push_back({loader, loader + loader_length});
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].begin % 16, 0u) << "piece " << i;
        for (size_t j = 0; j < i; ++j) {
            // Ends are exclusive, so pieces that merely touch pass.
            EXPECT_TRUE(spans[i].end <= spans[j].begin || spans[j].end <= spans[i].begin)
                << "pieces " << j << " and " << i << " overlap";
        }
    }
}

TEST(PayloadImage, CodeImageKeepsEveryRecordRuleAndCarriesItsCheckValue) {
    SKIP_UNLESS_SYNTHETIC(FLX_SYNTHETIC_CODE);
    expect_sound_stream(joined_code(), "code image");
}

TEST(PayloadImage, LoaderKeepsEveryRecordRuleAndCarriesItsCheckValue) {
    SKIP_UNLESS_SYNTHETIC(FLX_SYNTHETIC_LOADER);
    expect_sound_stream(read_chunk(loader_image, loader_length), "loader");
}

TEST(PayloadImage, NoChunkCutFallsBetweenTwoRecords) {
    SKIP_UNLESS_SYNTHETIC(FLX_SYNTHETIC_CODE);
    const stream_walk w = walk(joined_code());
    size_t cut = 0;
    // The end of the last chunk is left out: it is the end of the stream, which record_starts also
    // holds, so it would be found. The cuts tested are running sums: 59950, then 119955 and so on.
    for (int i = 0; i + 1 < code_chunk_count; ++i) {
        cut += code_chunks.lengths[i];
        EXPECT_FALSE(std::binary_search(w.record_starts.begin(), w.record_starts.end(), cut))
            << "cut after chunk " << i + 1 << " at " << cut;
    }
}

}  // namespace
