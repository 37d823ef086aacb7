// flx_imagegen as the build runs it: the synthetic images, the damaged
// variant, and the conversion of a user's Intel HEX files with its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex_text.h"
#include "ihex.h"
#include "payload_source.h"
#include "run_flx.h"
#include "synthetic_image.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, just as for an empty file, so a caller for
// whom a missing file matters must check for that itself.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The braces take the iterator pair as a range, so each char of the text becomes one byte, values
// above 7Fh included.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    const std::string s = read_all(path);
    return {s.begin(), s.end()};
}

// One text line for a record.
std::string hex_line(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
    // The record repeats the fields of the line only so that ihex::checksum can work out the
    // closing byte from them.
    ihex::record r{type, offset, data};
    std::string line = ":";
    char digits[4];
    // Writes the low eight bits as two upper-case digits. The mask is what lets the offset go out
    // as put(offset >> 8), then put(offset): high byte first. Type 2 at offset 0 with data 10 00
    // sums to 14h, so its checksum is ECh and the line reads :020000021000EC.
    auto put = [&](unsigned b) {
        std::snprintf(digits, sizeof digits, "%02X", b & 0xFF);
        line += digits;
    };
    put(static_cast<unsigned>(data.size()));
    put(offset >> 8);
    put(offset);
    put(type);
    for (uint8_t b : data) put(b);
    put(ihex::checksum(r));
    return line + "\n";
}

// A text file of `bytes` data bytes from segment 0x1000 on, in records of
// `per_record` bytes, closed by start and end records.
std::string hex_file(size_t bytes, size_t per_record = 16) {
    std::string text;
    size_t address = 0;
    while (address < bytes) {
        // Offsets have 16 bits, so each 64 KiB needs a new segment record: address 0 gives
        // paragraph 1000h, address 10000h gives 2000h. The offsets then start again from 0.
        if (address % 0x10000 == 0) {
            const unsigned paragraph = 0x1000 + static_cast<unsigned>(address >> 4);
            text += hex_line(2, 0, {static_cast<uint8_t>(paragraph >> 8), static_cast<uint8_t>(paragraph)});
        }
        // The shortest of a full record, the bytes still to write and the room left in the
        // segment, so no record crosses a 64 KiB boundary. The last record of 1000 bytes in steps
        // of 16 has 8.
        const size_t n = std::min({per_record, bytes - address, 0x10000 - address % 0x10000});
        std::vector<uint8_t> data;
        // A value depends on its address alone and not on the record that carries it, so files
        // made with different `per_record` hold the same memory and can be compared once they are
        // cut alike.
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>((address + i) * 7));
        text += hex_line(0, static_cast<uint16_t>(address), data);
        address += n;
    }
    // The start record has to come before the end record, as the converter refuses an end record
    // with no start address ahead of it.
    return text + hex_line(3, 0, {0x10, 0x00, 0x00, 0x00}) + hex_line(1, 0, {});
}

// Runs the converter as a separate process in a temporary directory that each test gets for itself
// and that is removed with the fixture. Tests see only the exit code, the error text and the files
// left in `dir`.
class Imagegen : public ::testing::Test {
protected:
    fs::path dir = flxtest::make_temp_dir();
    ~Imagegen() override { fs::remove_all(dir); }

    struct result {
        int exit_code;
        std::string err;
    };

    // The command goes through the shell, so `args` may hold a redirection of standard output, and
    // the paths in it must have no spaces or shell characters. Each run overwrites stderr.txt. The
    // exit code is -1 when the command did not end by a normal exit.
    result run(const std::string& args) {
        const fs::path err = dir / "stderr.txt";
        const std::string command = std::string(FLX_IMAGEGEN_PATH) + " " + args + " 2>" + err.string();
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(err)};
    }

    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is returned. Binary mode keeps CR LF and Ctrl-Z as given.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
};

// No input files are named, so the images are the generated ones; the build can rely on them only
// if nothing in the output varies between runs or with the output's name.
TEST_F(Imagegen, TwoRunsGiveIdenticalOutput) {
    for (const char* name : {"a", "b"}) {
        const fs::path base = dir / name;
        ASSERT_EQ(run("--cpp " + base.string() + ".cpp --code-raw " + base.string() + ".code --loader-raw " +
                      base.string() + ".loader")
                      .exit_code,
                  0);
    }
    for (const char* ext : {".cpp", ".code", ".loader"}) {
        const std::string a = read_all(dir / (std::string("a") + ext));
        // Two missing files would both read as empty and compare equal, so the first must be shown
        // to have content.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, read_all(dir / (std::string("b") + ext))) << ext;
    }
}

TEST_F(Imagegen, DamagedVariantChangesOneByteOfChunkThreeAndKeepsTheGoodCrc) {
    ASSERT_EQ(run("--cpp " + (dir / "good.cpp").string() + " --code-raw " + (dir / "good.bin").string()).exit_code, 0);
    ASSERT_EQ(run("--corrupt --cpp " + (dir / "bad.cpp").string() + " --code-raw " + (dir / "bad.bin").string())
                  .exit_code,
              0);
    const std::vector<uint8_t> good = read_bytes(dir / "good.bin");
    const std::vector<uint8_t> bad = read_bytes(dir / "bad.bin");
    ASSERT_EQ(good.size(), bad.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < good.size(); ++i) {
        if (good[i] != bad[i]) changed.push_back(i);
    }
    ASSERT_EQ(changed.size(), 1u);
    // The first chunk has 59950 bytes and the next two 60005 each, so the third covers offsets
    // 119955 to 179959 of the raw code image.
    EXPECT_GE(changed[0], 59950u + 60005u);
    EXPECT_LT(changed[0], 59950u + 2 * 60005u);
    EXPECT_TRUE(ihex::check_raw_image(good).check_ok);

    // Takes all the text from the first "expected_crc" to the end of the file, so whatever follows
    // the value must match too. substr throws if the name is absent, which fails the test.
    auto crc_line = [](const std::string& cpp) { return cpp.substr(cpp.find("expected_crc")); };
    const std::string good_cpp = read_all(dir / "good.cpp");
    EXPECT_EQ(crc_line(good_cpp), crc_line(read_all(dir / "bad.cpp")));
    char expected[32];
    // The CRC is taken over the raw record bytes of the whole code image, not over the firmware
    // those records load.
    std::snprintf(expected, sizeof expected, "expected_crc = 0x%04X;", ihex::crc16(good));
    EXPECT_NE(good_cpp.find(expected), std::string::npos);
}

TEST_F(Imagegen, ConvertsUserFilesRecordForRecordAndCutsSixEvenChunks) {
    // Records of 32 bytes are cut in two at the 16-byte step; shorter ones
    // pass unchanged. CR LF line ends and blank lines are taken.
    std::string code = hex_file(1000, 32);
    const fs::path code_hex = write("code.hex", code);
    std::string loader = hex_file(100);
    // Stepping by 2 passes the CR and the LF just put in; a smaller step would find the same LF
    // again and never end.
    for (size_t at = 0; (at = loader.find('\n', at)) != std::string::npos; at += 2) loader.replace(at, 1, "\r\n");
    const fs::path loader_hex = write("loader.hex", "\n" + loader + "\n");

    ASSERT_EQ(run("--code " + code_hex.string() + " --loader " + loader_hex.string() + " --cpp " +
                  (dir / "p.cpp").string() + " --code-raw " + (dir / "c.bin").string() + " --loader-raw " +
                  (dir / "l.bin").string())
                  .exit_code,
              0);
    // The 32-byte records must come out exactly as if the file had been written with 16-byte ones.
    // The values match because hex_file derives them from the address.
    EXPECT_EQ(ihex::to_raw(ihex::parse_hex_text(hex_file(1000, 16), "x")),
              read_bytes(dir / "c.bin"));
    EXPECT_EQ(ihex::to_raw(ihex::parse_hex_text(hex_file(100), "x")), read_bytes(dir / "l.bin"));
    // One segment, 62 data records of 16 and one of 8, start, end: 1336 bytes.
    const std::vector<uint8_t> raw = read_bytes(dir / "c.bin");
    // Each raw record costs 5 bytes besides its data: 7 for the segment, 62 * 21 = 1302, then 13,
    // 9 and 5.
    ASSERT_EQ(raw.size(), 1336u);
    const std::string cpp = read_all(dir / "p.cpp");
    // 1336 is 6 * 222 + 4, so the first four chunks take one byte more than the last two.
    EXPECT_NE(cpp.find("{223, 223, 223, 223, 222, 222}"), std::string::npos);
    EXPECT_NE(cpp.find("loader_length = " + std::to_string(read_bytes(dir / "l.bin").size()) + ";"),
              std::string::npos);
}

// What DOS-era tools write after the last line (a Ctrl-Z and whatever follows
// it) is not read; an output that is a link or a device is written through
// and stays what it was.
TEST_F(Imagegen, IgnoresAllFromACtrlZOnAndWritesThroughLinksAndDevices) {
    const std::string text = hex_file(100);
    // The line :ZZ would be refused if it were read, so success shows that reading stopped at the
    // first Ctrl-Z.
    const fs::path code_hex = write("code.hex", text + "\x1a" + "garbage\x1a\n:ZZ\n");
    const std::vector<uint8_t> expected = ihex::to_raw(ihex::parse_hex_text(text, "x"));

    // The old text tells the two ways of writing apart: an output that replaced the link would
    // leave "old" in target.bin.
    std::ofstream(dir / "target.bin") << "old";
    fs::create_symlink(dir / "target.bin", dir / "link.bin");
    // The redirection is part of the arguments, so /dev/stdout leads to stdout.bin in the
    // converter's process. No loader is given, so the generated one is what arrives there.
    const auto r = run("--code " + code_hex.string() + " --code-raw " + (dir / "link.bin").string() +
                       " --loader-raw /dev/stdout >" + (dir / "stdout.bin").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(read_bytes(dir / "target.bin"), expected);
    EXPECT_EQ(read_bytes(dir / "stdout.bin"), imagegen::generated_loader());
    EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "the device's name is left alone";
}

TEST(ImagegenChunks, EvenCutWithinOneToSixtyFiveThousandFiveHundredThirtyFive) {
    struct {
        size_t length;
        imagegen::chunk_lengths chunks;
    } cases[] = {
        {6, {1, 1, 1, 1, 1, 1}},
        {11, {2, 2, 2, 2, 2, 1}},
        {319998, {53333, 53333, 53333, 53333, 53333, 53333}},
        {393210, {65535, 65535, 65535, 65535, 65535, 65535}},
    };
    for (const auto& c : cases) EXPECT_EQ(imagegen::even_chunks(c.length), c.chunks) << c.length;
    // Five bytes cannot give six chunks a byte each, and 393211 is one more than 6 * 65535.
    EXPECT_THROW(imagegen::even_chunks(5), std::invalid_argument);
    EXPECT_THROW(imagegen::even_chunks(393211), std::invalid_argument);
}

TEST_F(Imagegen, RefusesFilesThatAreNotValidIntelHex) {
    const std::string good_data = hex_line(0, 0, {1, 2, 3, 4});
    const std::string seg = hex_line(2, 0, {0x10, 0x00});
    const std::string end = hex_line(1, 0, {});
    const std::string tail = hex_line(3, 0, {0x10, 0, 0, 0}) + end;  // start address, end
    std::string bad_sum = good_data;
    // The line ends in a newline, so size() - 2 is the last checksum digit. It is exchanged for
    // another valid digit: F2 becomes F0, and only the checksum check can object.
    bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
    // Each message begins with the number of the line at fault. Two cases rest on address sums:
    // segment 0FFFh with offset 10h is 0FFF0h + 10h = 10000h, the address that segment 1000h
    // already wrote at offset 0; and segment 1800h with offset 7FF0h is 1FFF0h, so 32 bytes from
    // there pass 20000h.
    struct {
        std::string text;
        std::string message;  // after "code.hex:"
    } cases[] = {
        {seg + "10000000ZZ\n" + end, "2: line does not start with ':'"},
        {seg + ":04000000010G0304F2\n" + end, "2: bad character 'G' at column 13"},
        {seg + bad_sum + end, "2: bad checksum: the line has"},
        {seg + ":0500000001020304F1\n" + end, "2: bad length: the length field says 5 data bytes, the line holds 4"},
        {seg + ":040000000102030\n" + end, "2: odd number of hexadecimal digits"},
        {seg + ":000000\n" + end, "2: record too short"},
        {seg + good_data, "3: no end-of-file record (type 01)"},
        {seg + good_data + tail + good_data, "5: record after the end-of-file record"},
        {hex_line(4, 0, {0, 1}) + good_data + end, "1: extended linear address record (type 04) is not taken"},
        {hex_line(2, 0, {0x10, 0, 0}) + good_data + end, "1: extended segment address record (type 02) has 3"},
        {seg + hex_line(0, 0xFFF0, std::vector<uint8_t>(32, 0)) + tail,
         "2: data record runs past the end of its 64 KiB segment"},
        {seg + good_data + hex_line(2, 0, {0x0F, 0xFF}) + hex_line(0, 0x10, {9}) + tail,
         "4: address 10000 is written twice"},
        {seg + hex_line(7, 0, {}) + end, "2: unknown record type 07"},
        // The layout of the carried images.
        {good_data + tail, "1: the first record has type 00 (data); it must be an extended segment address"},
        {seg + hex_line(0, 8, {1}) + tail, "2: data record at offset 0008 is not at a multiple of 16"},
        {seg + good_data + hex_line(0, 0x10, {1}) + tail,
         "3: data record at offset 0010 does not begin where the previous one ended (0004)"},
        {hex_line(2, 0, {0x18, 0x00}) + hex_line(0, 0x7FF0, std::vector<uint8_t>(32, 0)) + tail,
         "2: data record crosses the 64 KiB boundary at address 20000"},
        {seg + good_data + end, "3: end-of-file record with no start segment address record (type 03) before it"},
        {seg + good_data + "\x1a" + tail, "3: no end-of-file record (type 01)"},  // Ctrl-Z ends the text
    };
    for (const auto& c : cases) {
        const fs::path file = write("code.hex", c.text);
        const auto r = run("--code " + file.string() + " --cpp " + (dir / "out.cpp").string());
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_NE(r.err.find(file.string() + ":" + c.message), std::string::npos)
            << "wanted: " << c.message << "\ngot: " << r.err;
        // A refused input must leave no output behind, or a build could go on with it. As no case
        // may create the file, one left by an earlier case would show here as well.
        EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    }
}

// The raw sizes follow from the records: 300000 bytes make 18750 data records of 21 bytes, 5
// segment records of 7, and 14 bytes for start and end, 393799 in all. For 50000 bytes it is 3125
// * 21 + 7 + 14 = 65646.
TEST_F(Imagegen, RefusesImagesThatDoNotFitTheirChunks) {
    const fs::path small = write("small.hex", hex_line(1, 0, {}));           // 5 raw bytes, no segment
    const fs::path large = write("large.hex", hex_file(300000));            // 393,799 raw bytes
    const fs::path big_loader = write("loader.hex", hex_file(50000));       // 65,646 raw bytes
    const std::string out = " --cpp " + (dir / "out.cpp").string();

    // The smallest file that keeps the record rules (segment, start, end: 21
    // raw bytes) fills six chunks; a shorter one already breaks a rule.
    auto r = run("--code " + small.string() + out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(small.string() + ":1: the first record has type 01"), std::string::npos) << r.err;
    r = run("--code " + large.string() + out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(large.string() + ": the code image is 393799 bytes"), std::string::npos) << r.err;
    r = run("--loader " + big_loader.string() + out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(big_loader.string() + ": the loader is 65646 bytes as raw records; it must fit one chunk "
                                               "of at most 65535 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

}  // namespace
