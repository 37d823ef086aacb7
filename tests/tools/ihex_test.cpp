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

}  // namespace
