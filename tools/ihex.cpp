/*
 * Packs Intel HEX records into raw bytes, and checks such bytes by building the firmware they
 * describe. check_raw_image() feeds a raw_reader byte by byte and hands each finished record to
 * firmware_image::apply(), which tests it against the records before it and then stores its data
 * in pages made on demand. The order of records matters, since base_, next_, start_, applied_ and
 * ended_ carry over from one to the next. Faults travel upwards as message texts, an empty one
 * meaning that the record was taken.
 */
#include "ihex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hex_bytes.h"

namespace ihex {

namespace {

std::string type_name(unsigned type) {
    switch (type) {
    case type_data: return "data";
    case type_end_of_file: return "end-of-file";
    case type_extended_segment: return "extended segment address";
    case type_start_segment: return "start segment address";
    case type_extended_linear: return "extended linear address";
    case type_start_linear: return "start linear address";
    default: return "unknown";
    }
}

}  // namespace

// The two's complement of the sum, so that all bytes of a record with its checksum add up to 0
// modulo 256. An end-of-file record 00 00 00 01 sums to 1 and gets FF; a sum of 0 gives 0x100,
// which the cast turns into 0.
std::uint8_t checksum(const record& r) {
    unsigned sum = static_cast<unsigned>(r.data.size()) + (r.offset >> 8) + (r.offset & 0xFF) + r.type;
    for (std::uint8_t b : r.data) sum += b;
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

void append_raw(std::vector<std::uint8_t>& out, const record& r) {
    // The length has one byte, so a record may hold at most 255 data bytes.
    out.push_back(static_cast<std::uint8_t>(r.data.size()));
    out.push_back(static_cast<std::uint8_t>(r.offset >> 8));
    out.push_back(static_cast<std::uint8_t>(r.offset & 0xFF));
    out.push_back(r.type);
    out.insert(out.end(), r.data.begin(), r.data.end());
    out.push_back(checksum(r));
}

std::vector<std::uint8_t> to_raw(std::span<const record> records) {
    std::vector<std::uint8_t> out;
    for (const record& r : records) append_raw(out, r);
    return out;
}

// Works from the lowest bit up, with the polynomial in its reflected form. Nothing is done to the
// value at the end, so the result for one block can be passed as `crc` to go on with the next.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void append_check_value(std::vector<std::uint8_t>& firmware) {
    const std::uint16_t crc = crc16(firmware);
    // Low byte first; check_value_holds() compares in the same order.
    firmware.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    firmware.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool check_value_holds(std::span<const std::uint8_t> firmware) {
    if (firmware.size() < 2) return false;
    const std::size_t n = firmware.size() - 2;
    const std::uint16_t crc = crc16(firmware.first(n));
    return firmware[n] == (crc & 0xFF) && firmware[n + 1] == (crc >> 8);
}

// Takes the buffered record apart: length, two offset bytes with the high one first, type, data,
// checksum. last_ is overwritten even when the checksum is wrong, so it counts only after
// result::record.
raw_reader::result raw_reader::complete() {
    last_.type = buffer_[3];
    last_.offset = static_cast<std::uint16_t>(buffer_[1] << 8 | buffer_[2]);
    last_.data.assign(buffer_ + 4, buffer_ + count_ - 1);
    const bool holds = (sum_ & 0xFF) == 0;
    // Reset in either case, so the next byte begins a new record.
    count_ = 0;
    sum_ = 0;
    return holds ? result::record : result::bad_checksum;
}

firmware_image::page& firmware_image::page_at(std::uint32_t address) {
    std::unique_ptr<page>& p = pages_[address >> page_bits];
    if (!p) {
        p = std::make_unique<page>();
        // Bytes of a page that no record writes read as erased; the written bits tell them from
        // data that happens to have that value.
        std::memset(p->bytes, erased, sizeof p->bytes);
        std::memset(p->written, 0, sizeof p->written);
    }
    return *p;
}

bool firmware_image::same_contents(const firmware_image& other) const {
    // A cheap way out before the pages are compared.
    if (count_ != other.count_) return false;
    for (std::uint32_t i = 0; i < page_count; ++i) {
        const page* a = pages_[i].get();
        const page* b = other.pages_[i].get();
        if (a == b) continue;  // both erased
        if (!a || !b) {
            // An erased page against a made one: the made one must hold
            // nothing written and only the erased value.
            const page* made = a ? a : b;
            for (std::uint64_t w : made->written) {
                if (w) return false;
            }
            for (std::uint8_t v : made->bytes) {
                if (v != erased) return false;
            }
            continue;
        }
        if (std::memcmp(a->bytes, b->bytes, sizeof a->bytes) != 0 ||
            std::memcmp(a->written, b->written, sizeof a->written) != 0)
            return false;
    }
    return true;
}

namespace {

std::string offset_text(unsigned offset) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", offset & 0xFFFF);
    return std::string(text);
}

std::string wrong_length(const record& r, std::size_t expected) {
    return type_name(r.type) + " record (type " + hex_byte(r.type) + ") has " + std::to_string(r.data.size()) +
           " data bytes, not " + std::to_string(expected);
}

// The bits of [from, to] in a word of written bits (bit indexes, from <= to < 64).
std::uint64_t word_mask(std::uint32_t from, std::uint32_t to) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 63. From 4 to 7
    // gives 0xFF without 0x0F, which is 0xF0.
    const std::uint64_t upto = to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1;
    return upto & ~((std::uint64_t{1} << from) - 1);
}

}  // namespace

std::string firmware_image::type_taken(const record& r) const {
    switch (r.type) {
    case type_data:
    case type_end_of_file:
    case type_extended_segment:
    case type_start_segment:
        break;
    case type_extended_linear:
    case type_start_linear:
        return type_name(r.type) + " record (type " + hex_byte(r.type) +
               ") is not taken by the modem, which addresses by segment";
    default:
        return "unknown record type " + hex_byte(r.type);
    }
    // applied_ counts accepted records only, so this holds until an extended segment address
    // record has set base_.
    if (applied_ == 0 && r.type != type_extended_segment) {
        return "the first record has type " + hex_byte(r.type) + " (" + type_name(r.type) +
               "); it must be an extended segment address record (type 02)";
    }
    return {};
}

std::string firmware_image::data_placement(const record& r) const {
    const std::size_t n = r.data.size();
    // Must come first: without data, the last address worked out below would lie before the first.
    if (n == 0) return "data record without data";
    // Ending exactly at the segment's end is allowed: 16 bytes at FFF0 pass, 17 do not.
    if (r.offset + n > 0x10000) return "data record runs past the end of its 64 KiB segment";
    if (r.offset % data_alignment != 0) {
        return "data record at offset " + offset_text(r.offset) + " is not at a multiple of 16";
    }
    // Together with the alignment rule this means that after a record of uneven length no data can
    // follow until an extended segment address record clears next_.
    if (next_ && r.offset != *next_) {
        return "data record at offset " + offset_text(r.offset) + " does not begin where the previous one ended (" +
               offset_text(*next_) + ")";
    }
    const std::uint32_t first = base_ + r.offset;
    const std::uint32_t last = first + static_cast<std::uint32_t>(n) - 1;
    // Not the same as the segment check above, because base_ need not be a multiple of 64 KiB.
    // With base 18000, 32 bytes at offset 7FF0 run from 1FFF0 to 2000F and are refused with the
    // boundary 20000.
    if (first >> 16 != last >> 16) {
        char text[80];
        std::snprintf(text, sizeof text, "data record crosses the 64 KiB boundary at address %05X",
                      static_cast<unsigned>(last >> 16 << 16));
        return text;
    }
    return {};
}

// Goes through the range in steps of one 64-bit word of written bits. Only the first step can
// start inside a word, and only the last can end before bit 63; the mask cuts both to the record's
// own addresses.
std::string firmware_image::written_twice(std::uint32_t first, std::uint32_t last) const {
    for (std::uint32_t a = first; a <= last;) {
        const page* p = pages_[a >> page_bits].get();
        if (!p) {
            a = (a | (page_size - 1)) + 1;  // nothing written in this page: on to the next
            continue;
        }
        const std::uint64_t mask = word_mask(a & 63, std::min(last, a | 63) & 63);
        // The lowest common bit is the lowest address written twice in this word.
        if (const std::uint64_t twice = p->written[(a & (page_size - 1)) >> 6] & mask) {
            char text[64];
            std::snprintf(text, sizeof text, "address %05X is written twice",
                          static_cast<unsigned>((a & ~63u) + static_cast<std::uint32_t>(__builtin_ctzll(twice))));
            return text;
        }
        a = (a | 63) + 1;
    }
    return {};
}

// Needs data that is not empty and addresses not yet written; apply_data() sees to both
// beforehand. Each step stays within one block of 64 bytes, so a single copy and a single mask do
// for it.
void firmware_image::write(std::uint32_t first, std::span<const std::uint8_t> data) {
    const std::uint32_t last = first + static_cast<std::uint32_t>(data.size()) - 1;
    for (std::uint32_t a = first; a <= last; a = (a | 63) + 1) {
        page& p = page_at(a);
        const std::uint32_t to = std::min(last, a | 63);
        std::memcpy(p.bytes + (a & (page_size - 1)), data.data() + (a - first), to - a + 1);
        p.written[(a & (page_size - 1)) >> 6] |= word_mask(a & 63, to & 63);
    }
    // Counts distinct addresses, as no address is written twice; bytes() reserves its output by
    // it.
    count_ += data.size();
}

std::string firmware_image::apply_data(const record& r) {
    // Both checks come before write(), so a refused record leaves the image as it was.
    if (std::string wrong = data_placement(r); !wrong.empty()) return wrong;
    const std::uint32_t first = base_ + r.offset;
    const std::uint32_t last = first + static_cast<std::uint32_t>(r.data.size()) - 1;
    if (std::string wrong = written_twice(first, last); !wrong.empty()) return wrong;
    write(first, r.data);
    next_ = r.offset + static_cast<std::uint32_t>(r.data.size());
    return {};
}

std::string firmware_image::apply_address(const record& r) {
    const std::size_t n = r.data.size();
    switch (r.type) {
    case type_end_of_file:
        if (n != 0) return wrong_length(r, 0);
        // Only the presence of a start address is required; its value is not checked.
        if (!start_) return "end-of-file record with no start segment address record (type 03) before it";
        ended_ = true;
        break;
    case type_extended_segment:
        if (n != 2) return wrong_length(r, 2);
        // A segment number counts units of 16 bytes: data bytes 10 00 give 0x1000 and base
        // 0x10000.
        base_ = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
        // Data under the new base may begin at any aligned offset.
        next_.reset();
        break;
    case type_start_segment:
        if (n != 4) return wrong_length(r, 4);
        start_ = static_cast<std::uint32_t>(r.data[0]) << 24 | static_cast<std::uint32_t>(r.data[1]) << 16 |
                 static_cast<std::uint32_t>(r.data[2]) << 8 | r.data[3];
        break;
    }
    return {};
}

// Returns an empty text when the record was taken. After a fault neither the image nor applied_
// has changed, and after an end-of-file record every further record is refused.
std::string firmware_image::apply(const record& r) {
    if (ended_) return "record after the end-of-file record";
    if (std::string wrong = type_taken(r); !wrong.empty()) return wrong;
    std::string wrong = r.type == type_data ? apply_data(r) : apply_address(r);
    if (!wrong.empty()) return wrong;
    ++applied_;
    return {};
}

// Joins the written bytes in address order, whatever the order of the records, and leaves gaps out
// without filler. The check value is therefore expected at the two highest written addresses.
std::vector<std::uint8_t> firmware_image::bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(count_);
    for (std::uint32_t i = 0; i < page_count; ++i) {
        const page* p = pages_[i].get();
        if (!p) continue;
        for (std::uint32_t w = 0; w < page_size / 64; ++w) {
            // Takes the set bits from the lowest up, since bits & (bits - 1) clears the lowest
            // one: for binary 1010 it yields byte 1, then byte 3.
            for (std::uint64_t bits = p->written[w]; bits; bits &= bits - 1)
                out.push_back(p->bytes[w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits))]);
        }
    }
    return out;
}

image_check check_raw_image(std::span<const std::uint8_t> raw) {
    image_check check;
    raw_reader reader;
    firmware_image image;
    std::size_t record_start = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const raw_reader::result r = reader.feed(raw[i]);
        if (r == raw_reader::result::more) continue;
        // The record that fails is counted as well.
        ++check.records;
        const std::string where = "record at byte " + std::to_string(record_start) + ": ";
        if (r == raw_reader::result::bad_checksum) {
            check.error = where + "bad checksum";
            return check;
        }
        if (std::string fault = image.apply(reader.last()); !fault.empty()) {
            check.error = where + fault;
            return check;
        }
        // Faults are reported by the position of the record's first byte, not of the byte that
        // completed it.
        record_start = i + 1;
    }
    if (reader.pending() != 0) {
        check.error = "record at byte " + std::to_string(record_start) + ": cut short at the end";
        return check;
    }
    // Empty input ends here too, as nothing is pending and no record was applied.
    if (!image.ended()) {
        check.error = "no end-of-file record";
        return check;
    }
    // Set before the check value is tested, so a caller can tell bad records from good ones whose
    // firmware fails its check; in the latter case the firmware is still returned.
    check.records_ok = true;
    check.firmware = image.bytes();
    check.check_ok = check_value_holds(check.firmware);
    if (!check.check_ok) check.error = "the firmware's check value does not hold";
    return check;
}

}  // namespace ihex
