/*
 * Formats bytes as text, the list form built on the single-byte one.
 */
#include "linux_io/hex_bytes.h"

#include <cstdio>

namespace host {

std::string hex(std::uint8_t b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        // Empty only before the first byte, so no blank leads.
        if (!s.empty()) s += ' ';
        s += hex(b);
    }
    return s;
}

}  // namespace host
