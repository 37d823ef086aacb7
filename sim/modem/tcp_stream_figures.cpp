#include "tcp_stream_figures.h"

#include <cstdio>

#include "protocol/constants.h"

namespace sim {

void stream_figures::erased(std::uint8_t stage_code, host::nanos t) {
    if (stage_code != code_stage_code) return;
    in_code = true;
    start = last_byte = t;
}

void stream_figures::verdict(std::uint8_t byte, host::nanos) {
    if (byte == modem_verdict_good) in_code = false;
}

std::string stream_figures::text() const {
    if (bytes == 0) return "line_code_stream none\n";
    const double seconds = (last_byte - start) / 1e9, held = paused / 1e9;
    // 100000 bytes in 10 s with 2 s held give 12500 a second.
    const double busy = seconds - held;
    char line[200];
    std::snprintf(line, sizeof line, "line_code_stream bytes %zu seconds %.3f xoff_held %.3f bytes_per_second %.0f\n",
                  bytes, seconds, held, busy > 0 ? bytes / busy : 0.0);
    return line;
}

}  // namespace sim
