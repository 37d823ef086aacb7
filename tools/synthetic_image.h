// The images that the build carries when the user gives none: synthetic
// firmware from a fixed seed, laid out as raw records that keep every rule
// the modem's download monitor relies on.
#ifndef FLX_TOOLS_SYNTHETIC_IMAGE_H
#define FLX_TOOLS_SYNTHETIC_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ihex.h"

namespace imagegen {

// One run of firmware bytes within one segment: a type 2 record naming
// `paragraph`, then data records from `first_offset` (a multiple of 16), each
// of 16 bytes where the previous one ended, the last one shorter when
// `data_bytes` is not a multiple of 16.
struct segment_plan {
    std::uint16_t paragraph = 0;
    std::uint16_t first_offset = 0;
    std::size_t data_bytes = 0;
};

// A whole image: its segments, then a type 3 record with the start address,
// then the type 1 record.
struct image_plan {
    std::vector<segment_plan> segments;
    std::uint16_t start_segment = 0;
    std::uint16_t start_offset = 0;
};

// The raw length of an image laid out by `plan`.
std::size_t raw_length(const image_plan& plan);

// Sets the data bytes of the plan's last segment so that the raw image is
// exactly `length` bytes long. Throws std::logic_error when no count does it
// or the segment would run past 64 KiB.
void fit_last_segment(image_plan& plan, std::size_t length);

// Pseudo-random firmware of `bytes` bytes from `seed` (the same on every
// machine), its last two bytes the check value of the bytes before them.
std::vector<std::uint8_t> synthetic_firmware(std::size_t bytes, std::uint64_t seed);

// The records that place `firmware` (in order) as `plan` says.
std::vector<ihex::record> lay_out(const image_plan& plan, const std::vector<std::uint8_t>& firmware);

constexpr std::size_t loader_length = 6187;
constexpr std::size_t code_length = 319998;
constexpr std::uint64_t loader_seed = 0x464C58204C4F4144;  // "FLX LOAD"
constexpr std::uint64_t code_seed = 0x464C5820434F4445;    // "FLX CODE"

std::vector<std::uint8_t> generated_loader();  // raw records, loader_length bytes
std::vector<std::uint8_t> generated_code();    // raw records, code_length bytes

// The chunk lengths of the generated code image.
constexpr std::size_t generated_chunks[6] = {59950, 60005, 60005, 60005, 60005, 20028};

// The small variant, for the fuzz targets and the campaign's --small runs:
// the same kinds of records and the same rules (a first segment that ends at
// its 64 KiB boundary, short last records, a segment that starts 256 bytes
// in, every chunk cut inside a record), a few hundred bytes in all, so that a
// whole download takes milliseconds.
constexpr std::size_t small_loader_length = 105;
constexpr std::size_t small_code_length = 318;
std::vector<std::uint8_t> generated_small_loader();  // raw records, small_loader_length bytes
std::vector<std::uint8_t> generated_small_code();    // raw records, small_code_length bytes
constexpr std::size_t generated_small_chunks[6] = {53, 53, 53, 53, 53, 53};

}  // namespace imagegen

#endif
