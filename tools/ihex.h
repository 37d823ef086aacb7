// Intel HEX records in raw byte form, as the modem takes them: the fields of
// a record stored as bytes, with no colon, no hexadecimal text, no line end.
//
//   offset 0      data length N
//   offset 1..2   load offset, high byte first
//   offset 3      record type
//   offset 4..    N data bytes
//   offset 4+N    checksum: all N + 5 bytes sum to 0 modulo 256
//
// This library writes such records, reads them back one byte at a time,
// assembles the firmware they describe by address, and checks the firmware's
// check value: the last two firmware bytes (in address order) hold the
// CRC-16/MCRF4XX of all firmware bytes before them, low byte first. The
// image generator, the converter and the modem simulator share it.
#ifndef FLX_TOOLS_IHEX_H
#define FLX_TOOLS_IHEX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ihex {

enum record_type : std::uint8_t {
    type_data = 0,
    type_end_of_file = 1,
    type_extended_segment = 2,  // data: segment base as a paragraph, high byte first
    type_start_segment = 3,     // data: start segment, then start offset, high bytes first
    type_extended_linear = 4,   // not taken by the modem
    type_start_linear = 5,      // not taken by the modem
};

constexpr std::size_t record_overhead = 5;  // length, offset (2), type, checksum
constexpr std::size_t max_data_record = 16;  // the modem takes 1 to 16 data bytes
constexpr std::size_t data_alignment = 16;   // a data record starts at a multiple of 16

struct record {
    std::uint8_t type = type_data;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> data;

    std::size_t raw_size() const { return data.size() + record_overhead; }
    bool operator==(const record&) const = default;
};

// The checksum byte of a record: the two's complement of the sum of the
// length, offset, type and data bytes.
std::uint8_t checksum(const record& r);

// Appends the raw form of `r` (data of at most 255 bytes).
void append_raw(std::vector<std::uint8_t>& out, const record& r);
std::vector<std::uint8_t> to_raw(std::span<const record> records);

// CRC-16/MCRF4XX, bit by bit: polynomial 0x8408 (0x1021 reflected), start
// 0xFFFF, no final exclusive-or. Check value over "123456789": 0x6F91.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0xFFFF);

// Appends the check value of `firmware` to it: the CRC-16 of all its bytes,
// low byte first.
void append_check_value(std::vector<std::uint8_t>& firmware);

// True when the last two bytes of `firmware` are the check value of the
// bytes before them.
bool check_value_holds(std::span<const std::uint8_t> firmware);

// Reads raw records one byte at a time, as they arrive on a line.
class raw_reader {
public:
    enum class result {
        more,          // the record is not complete yet
        record,        // a record is complete and its checksum holds
        bad_checksum,  // a record is complete and its checksum does not hold
    };

    result feed(std::uint8_t byte) {
        buffer_[count_++] = byte;
        sum_ += byte;
        if (count_ < record_overhead || count_ < buffer_[0] + record_overhead) return result::more;
        return complete();
    }
    // The record completed by the last feed that did not return `more`.
    const record& last() const { return last_; }
    // Bytes of the record under way (0 between records).
    std::size_t pending() const { return count_; }

private:
    result complete();
    std::uint8_t buffer_[255 + record_overhead];  // the longest record a length byte can give
    std::size_t count_ = 0;
    unsigned sum_ = 0;
    record last_;
};

// The firmware that a record stream describes: bytes by 20-bit address
// (segment base * 16 + load offset), as a flash memory would hold them.
class firmware_image {
public:
    static constexpr std::uint32_t address_space = 0x110000;  // up to FFFF:FFFF
    // Memory is erased (FFh, nothing written) until a record writes to it;
    // it is held in pages made at their first write, so an image costs
    // what was written to it, not the whole address space.
    static constexpr std::uint8_t erased = 0xFF;
    static constexpr std::uint32_t page_bits = 12;
    static constexpr std::uint32_t page_size = std::uint32_t{1} << page_bits;

    firmware_image() = default;

    // Applies one record in stream order. Returns an empty string, or the
    // first of the record rules (docs/payload.md, "Record rules") that it
    // breaks: an unknown or untaken record type, a first record that is not
    // an extended segment address, a wrong length for the type, a data record
    // without data, running past its 64 KiB segment, not at a multiple of 16,
    // not where the previous one of its segment ended, or crossing a 64 KiB
    // boundary, a byte written twice, an end-of-file record with no start
    // address before it, or any record after the end-of-file record.
    std::string apply(const record& r);

    bool ended() const { return ended_; }
    std::optional<std::uint32_t> start() const { return start_; }  // segment << 16 | offset
    std::size_t size() const { return count_; }
    // The bytes written, in address order.
    std::vector<std::uint8_t> bytes() const;
    bool written(std::uint32_t address) const {
        const page* p = pages_[address >> page_bits].get();
        return p && (p->written[(address & (page_size - 1)) >> 6] >> (address & 63) & 1);
    }
    std::uint8_t at(std::uint32_t address) const {
        const page* p = pages_[address >> page_bits].get();
        return p ? p->bytes[address & (page_size - 1)] : erased;
    }
    // The same bytes written at the same addresses (unwritten memory is FFh in both).
    bool same_contents(const firmware_image& other) const;

private:
    struct page {
        std::uint8_t bytes[page_size];
        std::uint64_t written[page_size / 64];  // a bit per address
    };
    static constexpr std::uint32_t page_count = address_space >> page_bits;
    page& page_at(std::uint32_t address);
    // The steps of apply: the record's type taken here and now; a data
    // record's place (length, segment, alignment, after the previous one,
    // within 64 KiB); a byte of [first, last] already written; the bytes
    // written; the data record as a whole; the address and end records.
    std::string type_taken(const record& r) const;
    std::string data_placement(const record& r) const;
    std::string written_twice(std::uint32_t first, std::uint32_t last) const;
    void write(std::uint32_t first, std::span<const std::uint8_t> data);
    std::string apply_data(const record& r);
    std::string apply_address(const record& r);

    std::unique_ptr<page> pages_[page_count];  // null: erased
    std::size_t count_ = 0;
    std::uint32_t base_ = 0;
    std::size_t applied_ = 0;            // records taken so far
    std::optional<std::uint32_t> next_;  // where the segment's next data record begins
    bool ended_ = false;
    std::optional<std::uint32_t> start_;
};

// What a whole raw image holds.
struct image_check {
    bool records_ok = false;   // every record well formed, checksums hold, end record last
    bool check_ok = false;     // records_ok, and the firmware's check value holds
    std::size_t records = 0;   // records read
    std::string error;         // the first fault, with its byte position
    std::vector<std::uint8_t> firmware;  // the firmware bytes in address order
};

// Parses a raw record stream (checksum per record), assembles the firmware
// by address and says whether its check value holds.
image_check check_raw_image(std::span<const std::uint8_t> raw);

}  // namespace ihex

#endif
