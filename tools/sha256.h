// SHA-256 (FIPS 180-4) of a block of bytes, as 64 lower-case hex digits:
// the digest of the image a run carries, told in its events and in
// flx-many's rows, so that a unit can be matched with the image it got.
#ifndef FLX_TOOLS_SHA256_H
#define FLX_TOOLS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

std::string sha256_hex(const std::uint8_t* data, std::size_t size);

#endif
