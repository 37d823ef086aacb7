// flx_modem_tcp's command line: the ports, the modems' settings and faults
// (for all, or for one modem of a bank), the reports, the limits.
#ifndef FLX_SIM_MODEM_TCP_OPTIONS_H
#define FLX_SIM_MODEM_TCP_OPTIONS_H

#include <string>
#include <vector>

#include "settings.h"

namespace sim {

struct tcp_options {
    int port = 0;  // the first port; 0: any free ones
    std::string port_file;
    std::string report;  // a file for one modem, a folder for a bank; "": standard output
    double time_limit = 0;
    int connections = 1;  // served one after another on each port
    int modems = 1;       // at once, each on a port of its own
    int threads = 1;
    std::vector<settings> each;  // modem I's settings at [I - 1]
    std::string replay;  // --replay TRACE: the recorded modem's side (replay.h)
    bool pty = false;    // --pty: the replay on a pseudo-terminal, not a TCP port
    // --modems given (even 1): the reports in a folder, the program's apart.
    bool bank_form = false;

    bool bank() const { return bank_form; }
};

// The options of `argv`; on a mistake, says what it is with the usage on
// standard error and exits 2.
tcp_options parse_tcp_options(int argc, char** argv);

// The threads a bank of `modems` gets without --threads: one for every 16
// modems (a thread then waits most of the time, so that it is seldom late,
// and a thread held up holds up few modems), at most four a processor.
int default_threads(int modems);

}  // namespace sim

#endif
