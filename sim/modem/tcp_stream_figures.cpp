#include "tcp_stream_figures.h"

#include <cstdio>

#include "drivers/flow_control.h"
#include "protocol/constants.h"

namespace sim {

void stream_figures::sent(std::uint8_t b, host::nanos t) {
    if (b == modem_erased && ++erased_sent == 2) {
        in_code = true;
        start = last_byte = t;
    } else if (in_code && b == ASCII_XOFF && xoff_at < 0) {
        xoff_at = t;
    } else if (in_code && b == ASCII_XON && xoff_at >= 0) {
        paused += t - xoff_at;
        xoff_at = -1;
    } else if (in_code && b == modem_verdict_good) {
        in_code = false;
    }
}

std::string stream_figures::text() const {
    if (bytes == 0) return "line_code_stream none\n";
    const double seconds = (last_byte - start) / 1e9, held = paused / 1e9;
    const double busy = seconds - held;
    char line[200];
    std::snprintf(line, sizeof line, "line_code_stream bytes %zu seconds %.3f xoff_held %.3f bytes_per_second %.0f\n",
                  bytes, seconds, held, busy > 0 ? bytes / busy : 0.0);
    return line;
}

}  // namespace sim
