#include "synthetic_image.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace imagegen {

namespace {

constexpr std::size_t segment_record = ihex::record_overhead + 2;  // type 2
// The start record carries four address bytes and the end record none, so these two add 9 + 5 = 14
// raw bytes.
constexpr std::size_t closing_records = (ihex::record_overhead + 4) + ihex::record_overhead;

std::size_t records_for(std::size_t data_bytes) {
    // Rounds up, so 37 bytes need 3 records; zero bytes need none, leaving an empty segment with
    // only its type 2 record.
    return (data_bytes + ihex::max_data_record - 1) / ihex::max_data_record;
}

std::size_t segment_length(std::size_t data_bytes) {
    return segment_record + data_bytes + ihex::record_overhead * records_for(data_bytes);
}

// splitmix64: a fixed, portable sequence.
class sequence {
public:
    explicit sequence(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// Loader: one segment of modem RAM, started at its first byte.
image_plan loader_plan() {
    image_plan plan;
    // The zero byte count is filled in by fit_last_segment; at loader_length it becomes 4696.
    plan.segments = {{0x0080, 0x0000, 0}};
    plan.start_segment = 0x0080;
    plan.start_offset = 0x0000;
    return plan;
}

// Code: four segments of flash. The first fills its 64 KiB to the last
// byte; the others end in a short record, and the third starts 256 bytes in.
image_plan code_plan() {
    image_plan plan;
    plan.segments = {{0x1000, 0x0000, 65536}, {0x2000, 0x0000, 61234}, {0x3000, 0x0100, 57777},
                     {0x4000, 0x0000, 0}};
    plan.start_segment = 0x1000;
    plan.start_offset = 0x0000;
    return plan;
}

// The small variant's code plan: four segments, the first ending at its
// 64 KiB boundary (the loader keeps its plan, at its own length).
image_plan small_code_plan() {
    image_plan plan;
    // 0xFFC0 + 64 is exactly 0x10000. The last count becomes 50 at small_code_length.
    plan.segments = {{0x1000, 0xFFC0, 64}, {0x2000, 0x0000, 37}, {0x3000, 0x0100, 50}, {0x4000, 0x0000, 0}};
    plan.start_segment = 0x1000;
    plan.start_offset = 0xFFC0;
    return plan;
}

// Takes the plan by value because fitting modifies it. Fitting must come before the sum, which
// sizes the firmware to match the plan.
std::vector<std::uint8_t> build(image_plan plan, std::size_t length, std::uint64_t seed) {
    fit_last_segment(plan, length);
    std::size_t bytes = 0;
    for (const segment_plan& s : plan.segments) bytes += s.data_bytes;
    std::vector<std::uint8_t> raw = ihex::to_raw(lay_out(plan, synthetic_firmware(bytes, seed)));
    if (raw.size() != length) throw std::logic_error("image layout misses its length");
    return raw;
}

}  // namespace

std::size_t raw_length(const image_plan& plan) {
    std::size_t length = closing_records;
    for (const segment_plan& s : plan.segments) length += segment_length(s.data_bytes);
    return length;
}

void fit_last_segment(image_plan& plan, std::size_t length) {
    segment_plan& last = plan.segments.back();
    // Clearing the count makes the last segment's share of raw_length exactly segment_length(0),
    // which the next line subtracts.
    last.data_bytes = 0;
    const std::size_t others = raw_length(plan) - segment_length(0);
    // Also keeps the unsigned subtraction for room from wrapping. The plan must have at least one
    // segment.
    if (length < others + segment_length(1)) throw std::logic_error("image too short for its plan");
    // A segment of n data bytes takes 7 + n + 5 * ceil(n / 16) raw bytes:
    // 21 for each full record, and 5 + r for a last record of r bytes.
    const std::size_t room = length - others - segment_record;
    // For length 105 with the loader plan, room is 105 - 14 - 7 = 84, which is four full records,
    // or 64 data bytes. For 6187, room is 6166: 293 full records and a rest of 13, giving 4688 + 8
    // bytes.
    const std::size_t full = room / (ihex::max_data_record + ihex::record_overhead);
    const std::size_t rest = room % (ihex::max_data_record + ihex::record_overhead);
    if (rest == 0) {
        last.data_bytes = full * ihex::max_data_record;
    } else if (rest > ihex::record_overhead) {
        last.data_bytes = full * ihex::max_data_record + (rest - ihex::record_overhead);
    } else {
        // A rest of 1 to 5 can't hold a record's overhead plus one data byte.
        throw std::logic_error("no record count gives " + std::to_string(length) + " bytes");
    }
    // Ending exactly at 0x10000 is allowed, since the last byte then sits at 0xFFFF.
    if (last.first_offset + last.data_bytes > 0x10000) {
        throw std::logic_error("last segment runs past 64 KiB");
    }
}

std::vector<std::uint8_t> synthetic_firmware(std::size_t bytes, std::uint64_t seed) {
    if (bytes < 2) throw std::logic_error("firmware too short for its check value");
    sequence random(seed);
    std::vector<std::uint8_t> firmware;
    firmware.reserve(bytes);
    while (firmware.size() < bytes - 2) {
        std::uint64_t value = random.next();
        // Takes bytes low end first by shifting, so the result doesn't depend on host byte order.
        // The last value may be used only in part.
        for (int i = 0; i < 8 && firmware.size() < bytes - 2; ++i, value >>= 8) {
            firmware.push_back(static_cast<std::uint8_t>(value));
        }
    }
    ihex::append_check_value(firmware);
    return firmware;
}

std::vector<ihex::record> lay_out(const image_plan& plan, const std::vector<std::uint8_t>& firmware) {
    std::vector<ihex::record> records;
    std::size_t used = 0;
    for (const segment_plan& s : plan.segments) {
        records.push_back({ihex::type_extended_segment, 0,
                           {static_cast<std::uint8_t>(s.paragraph >> 8),
                            static_cast<std::uint8_t>(s.paragraph & 0xFF)}});
        // Wider than the 16-bit record field, so it can reach 0x10000 after a full segment's last
        // record, which itself starts at 0xFFF0.
        std::size_t offset = s.first_offset;
        for (std::size_t left = s.data_bytes; left > 0;) {
            const std::size_t n = std::min(left, ihex::max_data_record);
            records.push_back({ihex::type_data, static_cast<std::uint16_t>(offset),
                               {firmware.begin() + used, firmware.begin() + used + n}});
            used += n;
            offset += n;
            left -= n;
        }
    }
    if (used != firmware.size()) throw std::logic_error("firmware does not fill the plan");
    // Both address words go in high byte first, like the paragraph above.
    records.push_back({ihex::type_start_segment, 0,
                       {static_cast<std::uint8_t>(plan.start_segment >> 8),
                        static_cast<std::uint8_t>(plan.start_segment & 0xFF),
                        static_cast<std::uint8_t>(plan.start_offset >> 8),
                        static_cast<std::uint8_t>(plan.start_offset & 0xFF)}});
    records.push_back({ihex::type_end_of_file, 0, {}});
    return records;
}

std::vector<std::uint8_t> generated_loader() { return build(loader_plan(), loader_length, loader_seed); }

std::vector<std::uint8_t> generated_code() { return build(code_plan(), code_length, code_seed); }

std::vector<std::uint8_t> generated_small_loader() {
    // Shares the full loader's seed, so its bytes before the check value match the start of the
    // full loader's firmware.
    return build(loader_plan(), small_loader_length, loader_seed);
}

std::vector<std::uint8_t> generated_small_code() { return build(small_code_plan(), small_code_length, code_seed); }

}  // namespace imagegen
