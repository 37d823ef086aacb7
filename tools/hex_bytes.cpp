/*
 * Each half of a byte indexes the digit table, high half first; an empty vector gives an empty
 * string.
 */
#include "hex_bytes.h"

std::string hex_byte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0xF]};
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += hex_byte(b);
    }
    return s;
}
