// What flx_modem_tcp measures of the code stream on one connection, for its
// report's line_code_stream line.
#ifndef FLX_SIM_MODEM_TCP_STREAM_FIGURES_H
#define FLX_SIM_MODEM_TCP_STREAM_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/clock.h"

namespace sim {

// The code stream as the modem saw it: from its second "erased" status to
// the last byte before its second verdict, and the time it held XOFF.
struct stream_figures {
    int erased_sent = 0;
    bool in_code = false;
    host::nanos start = 0, last_byte = 0, paused = 0, xoff_at = -1;
    std::size_t bytes = 0;

    // The modem sent `b` at `t`.
    void sent(std::uint8_t b, host::nanos t);
    // The modem took a byte at `t`.
    void received(host::nanos t) {
        if (!in_code) return;
        ++bytes;
        last_byte = t;
    }
    // "line_code_stream bytes ... seconds ... xoff_held ... bytes_per_second ...\n",
    // or "line_code_stream none\n".
    std::string text() const;
};

}  // namespace sim

#endif
