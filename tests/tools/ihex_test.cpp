// The raw record reader and firmware check that the modem simulator shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "ihex.h"
#include "payload_source.h"
#include "synthetic_image.h"

namespace {

TEST(Ihex, Crc16CheckValueAndEmptyInput) {
    const std::string digits = "123456789";
    EXPECT_EQ(ihex::crc16({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}), 0x6F91);
    EXPECT_EQ(ihex::crc16({}), 0xFFFF);
}

TEST(Ihex, ReaderCompletesEachRecordOnItsLastByte) {
    const std::vector<ihex::record> records = {
        {ihex::type_extended_segment, 0, {0x12, 0x34}},
        {ihex::type_data, 0x0010, {1, 2, 3}},
        {ihex::type_end_of_file, 0, {}},
    };
    std::vector<uint8_t> raw = ihex::to_raw(records);
    ASSERT_EQ(raw.size(), 7u + 8u + 5u);
    raw[7 + 5] ^= 0x40;  // a data byte of the second record
    ihex::raw_reader reader;
    std::vector<std::pair<size_t, ihex::raw_reader::result>> ends;
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto r = reader.feed(raw[i]);
        if (r != ihex::raw_reader::result::more) ends.push_back({i, r});
        if (i == 6) {
            EXPECT_EQ(reader.last(), records[0]);
        }
    }
    using res = ihex::raw_reader::result;
    EXPECT_EQ(ends, (std::vector<std::pair<size_t, res>>{{6, res::record}, {14, res::bad_checksum}, {19, res::record}}));
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(Ihex, GeneratedImagesPassTheCheckAndDamageIsFound) {
    for (const std::vector<uint8_t>& good : {imagegen::generated_loader(), imagegen::generated_code(),
                                             imagegen::generated_small_loader(), imagegen::generated_small_code()}) {
        const ihex::image_check ok = ihex::check_raw_image(good);
        EXPECT_TRUE(ok.check_ok) << ok.error;

        // A changed data byte whose record checksum is mended: the records
        // hold, the firmware check value does not.
        std::vector<uint8_t> bad = good;
        const size_t data_at = 7 + 4;  // first data byte of the first data record
        const size_t checksum_at = 7 + 4 + bad[7];
        ASSERT_EQ(bad[7 + 3], ihex::type_data);
        ++bad[data_at];
        --bad[checksum_at];
        const ihex::image_check wrong = ihex::check_raw_image(bad);
        EXPECT_TRUE(wrong.records_ok) << wrong.error;
        EXPECT_FALSE(wrong.check_ok);

        // Without the mend, the record's checksum gives it away.
        bad = good;
        ++bad[data_at];
        EXPECT_EQ(ihex::check_raw_image(bad).error, "record at byte 7: bad checksum");

        bad.assign(good.begin(), good.end() - 1);
        EXPECT_FALSE(ihex::check_raw_image(bad).records_ok);
    }
}

// The small images keep the full ones' layout rules at their own lengths:
// six chunks that cover the code image, every cut inside a record.
TEST(Ihex, SmallImagesHaveTheirLengthsAndCutsInsideRecords) {
    EXPECT_EQ(imagegen::generated_small_loader().size(), imagegen::small_loader_length);
    const std::vector<uint8_t> code = imagegen::generated_small_code();
    EXPECT_EQ(code.size(), imagegen::small_code_length);
    imagegen::chunk_lengths chunks{};
    std::copy(std::begin(imagegen::generated_small_chunks), std::end(imagegen::generated_small_chunks), chunks.begin());
    size_t total = 0;
    for (size_t n : chunks) total += n;
    EXPECT_EQ(total, code.size());
    EXPECT_FALSE(imagegen::cut_on_record_boundary(code, chunks));
}

// A firmware image holds its memory in pages made at their first write; it
// answers every read as a memory filled with FFh and written in place does.
struct image_case {
    const char* name;
    std::vector<ihex::record> records;
    std::string refusal = {};  // what apply says of the one record it refuses, if any
};

void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> sixteen(uint8_t first) {
    std::vector<uint8_t> d(16);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(first + i);
    return d;
}

const image_case image_cases[] = {
    {"NothingWritten", {{ihex::type_extended_segment, 0, {0x00, 0x00}}}},
    {"OneRecordAtZero", {{ihex::type_extended_segment, 0, {0x00, 0x00}}, {ihex::type_data, 0, sixteen(1)}}},
    {"ARecordAcrossAPage",
     {{ihex::type_extended_segment, 0, {0x00, 0x00}},
      {ihex::type_data, 0x0FF0, [] { auto d = sixteen(0x80); auto e = sixteen(0x90); d.insert(d.end(), e.begin(), e.end()); return d; }()}}},
    {"TheTopOfTheAddressSpace", {{ihex::type_extended_segment, 0, {0xFF, 0xFF}}, {ihex::type_data, 0xFFF0, sixteen(0x40)}}},
    {"ErasedValuesWritten",
     {{ihex::type_extended_segment, 0, {0x12, 0x34}}, {ihex::type_data, 0x0100, std::vector<uint8_t>(16, 0xFF)}}},
    {"AByteWrittenTwiceIsRefused",
     {{ihex::type_extended_segment, 0, {0x00, 0x00}},
      {ihex::type_data, 0x0000, [] { auto d = sixteen(7); auto e = sixteen(0x17); d.insert(d.end(), e.begin(), e.end()); return d; }()},
      {ihex::type_extended_segment, 0, {0x00, 0x01}}, {ihex::type_data, 0x0000, sixteen(9)}},
     "address 00010 is written twice"},
};

// The memory a stream leaves, as a whole filled array and a flag per address.
struct filled_memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(ihex::firmware_image::address_space, 0xFF);
    std::vector<bool> written = std::vector<bool>(ihex::firmware_image::address_space, false);
    size_t count = 0;
    bool operator==(const filled_memory&) const = default;
};

std::string apply_both(const image_case& c, ihex::firmware_image& image, filled_memory& model) {
    uint32_t base = 0;
    std::string refusal;
    for (const ihex::record& r : c.records) {
        if (std::string why = image.apply(r); !why.empty()) {  // refused: nothing written
            refusal += why;
            continue;
        }
        if (r.type == ihex::type_extended_segment) base = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
        if (r.type != ihex::type_data) continue;
        for (size_t i = 0; i < r.data.size(); ++i) {
            model.bytes[base + r.offset + i] = r.data[i];
            model.written[base + r.offset + i] = true;
        }
        model.count += r.data.size();
    }
    return refusal;
}

class LazyImage : public ::testing::TestWithParam<image_case> {};

TEST_P(LazyImage, ReadsAsAFilledMemory) {
    ihex::firmware_image image;
    filled_memory model;
    EXPECT_EQ(apply_both(GetParam(), image, model), GetParam().refusal);
    std::vector<uint8_t> in_order;
    size_t wrong = 0;
    for (uint32_t a = 0; a < ihex::firmware_image::address_space; ++a) {
        if (image.at(a) != model.bytes[a] || image.written(a) != model.written[a]) ++wrong;
        if (model.written[a]) in_order.push_back(model.bytes[a]);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(image.size(), model.count);
    EXPECT_EQ(image.bytes(), in_order);
}

INSTANTIATE_TEST_SUITE_P(Ihex, LazyImage, ::testing::ValuesIn(image_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ihex, LazyImagesCompareAsFilledMemories) {
    constexpr size_t n = std::size(image_cases);
    std::vector<ihex::firmware_image> images(n);
    std::vector<filled_memory> models(n);
    for (size_t i = 0; i < n; ++i) apply_both(image_cases[i], images[i], models[i]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(images[i].same_contents(images[j]), models[i] == models[j])
                << image_cases[i].name << " against " << image_cases[j].name;
        }
    }
}

}  // namespace
