// Bytes as the host's messages and the wire trace show them: two upper-case
// hexadecimal digits each, one blank between two ("1B 4E 56").
#ifndef FLX_HOST_LINUX_IO_HEX_BYTES_H
#define FLX_HOST_LINUX_IO_HEX_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

std::string hex(std::uint8_t b);
std::string hex(const std::vector<std::uint8_t>& bytes);

}  // namespace host

#endif
