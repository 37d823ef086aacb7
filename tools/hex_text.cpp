/*
 * Turns Intel HEX text into checked records and cuts long data records to the size the raw images
 * use. Each line is decoded to bytes, checked for length and checksum, and then applied to a
 * scratch firmware_image, whose rules decide whether the record may stand at that place. The first
 * fault throws an input_error with file and line, so a caller gets either the whole list or none
 * of it. Splitting is a separate step that relies on the offsets having passed those rules.
 */
#include "hex_text.h"

#include <algorithm>
#include <cstdio>

namespace ihex {

namespace {

constexpr char ctrl_z = 0x1A;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A blank, a control character or a byte above 7Eh is shown by its code, as 0x09 for a tab, so
// that the message stays readable.
std::string printable(char c) {
    char text[16];
    if (c >= 0x21 && c <= 0x7E) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(c));
    }
    return text;
}

}  // namespace

std::vector<record> parse_hex_text(std::string_view text, const std::string& name) {
    // DOS-era tools end a text file with a Ctrl-Z: nothing from it on counts.
    text = text.substr(0, text.find(ctrl_z));
    std::vector<record> records;
    firmware_image image;  // applies each record's rules as the modem would
    std::size_t line_number = 0;
    std::size_t last_line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Without a final newline this goes one past the end of the text, which simply ends the
        // loop.
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are skipped after they are counted, so the numbers in messages match those
        // of an editor.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        last_line = line_number;

        auto fail = [&](const std::string& what) {
            throw input_error(name + ":" + std::to_string(line_number) + ": " + what);
        };
        if (line.front() != ':') fail("line does not start with ':'");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int high = hex_digit(line[i]);
            if (high < 0) fail("bad character " + printable(line[i]) + " at column " + std::to_string(i + 1));
            // Must come before line[i + 1] is read, which would lie beyond the line. Columns in
            // messages count from 1, the colon being column 1.
            if (i + 1 == line.size()) fail("odd number of hexadecimal digits");
            const int low = hex_digit(line[i + 1]);
            if (low < 0) {
                fail("bad character " + printable(line[i + 1]) + " at column " + std::to_string(i + 2));
            }
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        // The fixed fields are read by index below, so a line without room for them has to be
        // refused first.
        if (bytes.size() < record_overhead) fail("record too short");
        if (bytes[0] + record_overhead != bytes.size()) {
            fail("bad length: the length field says " + std::to_string(bytes[0]) +
                 " data bytes, the line holds " + std::to_string(bytes.size() - record_overhead));
        }
        record r;
        r.type = bytes[3];
        r.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
        r.data.assign(bytes.begin() + 4, bytes.end() - 1);
        if (checksum(r) != bytes.back()) {
            char what[80];
            std::snprintf(what, sizeof what, "bad checksum: the line has %02X, its bytes give %02X",
                          bytes.back(), checksum(r));
            fail(what);
        }
        if (std::string fault = image.apply(r); !fault.empty()) fail(fault);
        records.push_back(std::move(r));
    }
    // The image refuses whatever follows an end-of-file record, so this one test shows both that
    // the record is there and that it is last. The line named is the one after the last line with
    // content.
    if (!image.ended()) {
        throw input_error(name + ":" + std::to_string(last_line + 1) +
                          ": no end-of-file record (type 01)");
    }
    return records;
}

std::vector<record> split_long_records(const std::vector<record>& records) {
    std::vector<record> out;
    for (const record& r : records) {
        if (r.type != type_data || r.data.size() <= max_data_record) {
            out.push_back(r);
            continue;
        }
        std::size_t done = 0;
        while (done < r.data.size()) {
            const unsigned offset = r.offset + static_cast<unsigned>(done);
            // Room up to the next multiple of 16. A record of 32 bytes at 0020h becomes 16 at
            // 0020h and 16 at 0030h; 20 bytes at 0018h would become 8 and 12.
            const std::size_t room = max_data_record - offset % max_data_record;
            const std::size_t n = std::min(room, r.data.size() - done);
            record piece;
            piece.type = type_data;
            piece.offset = static_cast<std::uint16_t>(offset);
            piece.data.assign(r.data.begin() + done, r.data.begin() + done + n);
            out.push_back(std::move(piece));
            done += n;
        }
    }
    return out;
}

}  // namespace ihex
