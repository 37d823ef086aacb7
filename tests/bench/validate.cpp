// Time of validate_image over the embedded code image on this host: the
// median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "payload/payload.h"

int main() {
    // An odd count leaves one true middle value once sorted: index 21 / 2 = 10 has ten times below
    // it and ten above.
    constexpr int runs = 21;
    uint32_t bytes = 0;
    for (int i = 0; i < code_chunk_count; ++i) bytes += code_chunks.lengths[i];

    std::vector<long long> nanos;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const uint16_t crc = validate_image();
        const auto end = std::chrono::steady_clock::now();
        nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        // Checked on every run, so a wrong CRC ends the program with exit code 1 before any figure
        // is printed.
        if (crc != expected_crc) {
            std::printf("validate_image gave 0x%04X, expected_crc is 0x%04X\n", crc, expected_crc);
            return 1;
        }
    }
    std::sort(nanos.begin(), nanos.end());
    const long long median = nanos[runs / 2];
    // Bytes per nanosecond times 1000 is MB/s: 320,000 bytes in 160,000 ns give 2000. A median of
    // 0 prints 0 instead of dividing by it.
    std::printf("validate_image over %u bytes: median %lld us of %d runs (min %lld, max %lld), %lld MB/s\n",
                static_cast<unsigned>(bytes), median / 1000, runs, nanos.front() / 1000, nanos.back() / 1000,
                median > 0 ? bytes * 1000LL / median : 0);
    return 0;
}
