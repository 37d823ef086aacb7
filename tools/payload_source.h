// The host source that carries the images: one 16-byte aligned block of
// constant storage holding the six code chunks and the loader, each on a
// 16-byte boundary with filler between them, the chunk table, the loader's
// start and length, and the CRC-16 of the code image.
#ifndef FLX_TOOLS_PAYLOAD_SOURCE_H
#define FLX_TOOLS_PAYLOAD_SOURCE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagegen {

constexpr std::size_t chunk_count = 6;
constexpr std::size_t max_chunk = 65535;
constexpr std::uint8_t filler_byte = 0xA5;

using chunk_lengths = std::array<std::size_t, chunk_count>;

// Six chunk lengths of 1 to 65535 bytes for a code image of `length`
// bytes, as even as possible (the first ones one byte longer). Throws
// std::invalid_argument when no such cut exists.
chunk_lengths even_chunks(std::size_t length);

// True when a cut between chunks falls on a boundary between two records.
bool cut_on_record_boundary(const std::vector<std::uint8_t>& raw, const chunk_lengths& chunks);

// A byte to change for a build whose code image is damaged: the first data
// byte of the first data record that begins at or after the middle of chunk 3,
// or that middle byte itself when no such data byte lies within the chunk.
std::size_t damage_position(const std::vector<std::uint8_t>& raw, const chunk_lengths& chunks);

struct payload {
    std::vector<std::uint8_t> loader;  // raw records
    std::vector<std::uint8_t> code;    // raw records
    chunk_lengths chunks{};
    std::uint16_t expected_crc = 0;    // of the code image as `code` holds it
    std::string origin;                // what the images were made from, for the header
};

// Where the chunks and the loader lie in the one block of storage.
struct payload_layout {
    std::vector<std::uint8_t> storage;
    std::array<std::size_t, chunk_count> starts{};
    std::size_t loader_at = 0;
};
payload_layout lay_out(const payload& p);

// The C++ source that defines the payload symbols for `p`.
std::string payload_cpp(const payload& p);

// The same for FLX.EXE: GNU as source that takes the storage from
// `storage_path` (the bytes of payload_storage) and defines the chunk table
// with segments, each listed for the MZ relocation table.
std::string payload_dos_asm(const payload& p, const std::string& storage_path);
std::vector<std::uint8_t> payload_storage(const payload& p);

}  // namespace imagegen

#endif
