// flx_modem_tcp --replay TRACE: a recorded conversation as the modem. The
// modem's side of a wire trace (FLX_TRACE's text, or a relay's recording)
// is played to the PC: each modem byte at its recorded delay after what it
// followed on the line, and the PC's bytes are checked against the
// recording, in order, the first difference named. docs/modem-sim.md
// describes it.
#ifndef FLX_SIM_MODEM_REPLAY_H
#define FLX_SIM_MODEM_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One byte of the recording, in the order of the trace.
struct replay_step {
    bool from_pc = false;
    std::uint8_t value = 0;
    std::int64_t at = 0;         // recorded time, ns
    std::uint32_t bit_rate = 0;  // the rate the line had for it (0: none recorded)
};

struct replay_script {
    std::vector<replay_step> steps;
    bool rates = false;        // the recording carries the UART's rate changes
    bool modem_ends = false;   // the line was lost: the modem's side ended the run
    std::int64_t end_at = 0;   // when
    std::string port;          // the port of the trace that is played
};

// The first port's conversation in `path`; "" or why it cannot be read.
std::string load_replay(const std::string& path, replay_script& script);

// When a modem byte is due, given when each earlier step was done (sent, or
// received from the PC; -1 not yet): the latest step before it, by the
// recorded delay; or none (-1) while a PC byte recorded before it has not
// come. An XON that follows the modem's XOFF waits for the XOFF alone, so
// that a PC that stopped sooner or later after the XOFF than in the
// recording gets it all the same.
std::int64_t replay_due(const replay_script& script, std::size_t step, const std::vector<std::int64_t>& done);

struct replay_line {
    bool pty = false;
    int port = 0;  // TCP: the port to listen on (0: any free one)
    std::string port_file;
    double time_limit = 0;
    std::string report;
};

// Serves one PC on a TCP port or a pseudo-terminal (its device path is
// what is published) with the recording; 0 when the PC's bytes were the
// recorded ones and the run ended as recorded, 1 when not (standard error
// and the report say how), 2 when the trace cannot be read or the line
// cannot be had (no pseudo-terminal, no port to listen on).
int run_replay(const std::string& trace, const replay_line& line);

}  // namespace sim

#endif
