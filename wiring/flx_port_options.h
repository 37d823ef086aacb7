// The serial port FLX's options select, for the emulated PC's wiring.
#ifndef FLX_WIRING_FLX_PORT_OPTIONS_H
#define FLX_WIRING_FLX_PORT_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The serial port that FLX's options select, read from its arguments by the
// program's own option reading (parse_option, on FLX's default settings,
// which are put back afterwards): each argument left to right, the pass
// ending at the first argument the program stops at (an error, /?, the
// credits switch); COM2 when nothing is given. The emulated PC reads it to
// put a line where FLX will look (--port) and to report the simulated modem
// FLX used; the program reads its own when it runs.
struct flx_port_options {
    std::uint16_t base = 0;
    int irq = 0;
    bool stopped = false;  // the pass ends before the port is opened
};
flx_port_options flx_port_from(const std::vector<std::string>& args);

}  // namespace host

#endif
