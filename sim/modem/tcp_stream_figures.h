// What flx_modem_tcp measures of the code stream on one connection, for its
// report's line_code_stream line.
#ifndef FLX_SIM_MODEM_TCP_STREAM_FIGURES_H
#define FLX_SIM_MODEM_TCP_STREAM_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor.h"
#include "pc/clock.h"

namespace sim {

// The code stream as the modem saw it: from its "erased" status of the code
// stage to the last byte before its verdict of 20, and the time it held
// XOFF. The modem's monitor tells what it sent (monitor::watch_streams).
struct stream_figures : stream_watcher {
    bool in_code = false;
    host::nanos start = 0, last_byte = 0, paused = 0, xoff_at = -1;
    std::size_t bytes = 0;

    void erased(std::uint8_t stage_code, host::nanos t) override;
    void held(host::nanos t) override {
        if (in_code && xoff_at < 0) xoff_at = t;
    }
    void released(host::nanos t) override {
        if (!in_code || xoff_at < 0) return;
        paused += t - xoff_at;
        xoff_at = -1;
    }
    void verdict(std::uint8_t byte, host::nanos t) override;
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
