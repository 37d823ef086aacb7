// Bytes as every message, trace and report of the project shows them: two
// upper-case hexadecimal digits each ("1B"), one blank between two
// ("1B 4E 56"). Shared by the emulated PC, the modem simulator, the tools
// and the tests; it depends on nothing but the standard library.
#ifndef FLX_TOOLS_HEX_BYTES_H
#define FLX_TOOLS_HEX_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

std::string hex_byte(std::uint8_t b);
std::string hex_bytes(const std::vector<std::uint8_t>& bytes);

#endif
