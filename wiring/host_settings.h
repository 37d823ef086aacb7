// The emulated PC's settings, all read before anything is built: its own
// options on the command line (--help, --version, --list-ports,
// --check-options, --port LINE), the
// environment (FLX_COMn, FLX_PACING, FLX_TIME_LIMIT, FLX_WALL_LIMIT,
// FLX_COST, FLX_TRACE, FLX_REPORT, FLX_EVENTS_XOFF_MS, FLX_MODEM,
// FLX_MODEM_SET, FLX_NO_TERMINAL) and what reaches the program. A malformed value is
// refused with the forms it can take; nothing is wired until every setting
// has been read.
#ifndef FLX_HOST_WIRING_HOST_SETTINGS_H
#define FLX_HOST_WIRING_HOST_SETTINGS_H

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cost_model.h"
#include "wiring/line_values.h"

namespace host {

// What the settings are read from: the process's arguments (after its
// name) and the variables of its environment.
struct host_env {
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
};
// The process's own: its arguments and every FLX_ variable.
host_env process_env(int argc, char** argv);

struct host_settings {
    enum class action { run, help, version, list_ports, check_options };
    action what = action::run;

    // The line of each port, and how it came (FLX_COMn or --port; neither:
    // the port's default).
    std::array<line_value, 4> lines;
    std::array<std::string, 4> named_by;  // "FLX_COM1", "--port", or ""
    // A real line was named, so COM2 took no simulated modem by default.
    bool com2_left_empty = false;
    // The port that FLX's options select (-1: a base none of the four has).
    int flx_port = 1;
    bool flx_stops_first = false;  // its options end the run before the port is opened

    // What reaches the program, as DOS passes it.
    std::vector<std::string> flx_args;
    std::string command_tail;

    std::optional<bool> pacing_real;   // FLX_PACING, when set
    nanos time_limit = 0;              // 0: none
    unsigned wall_limit_seconds = 0;   // 0: none
    cost_model costs = cost_model::standard();
    nanos events_xoff = 0;             // FLX_EVENTS_XOFF_MS (0: the event stream's default)
    std::string report;  // FLX_REPORT ("": none)
    std::string trace;   // FLX_TRACE ("": none)
    std::string modem_fault;  // FLX_MODEM
    std::string modem_set;    // FLX_MODEM_SET
    bool terminal_allowed = true;  // not FLX_NO_TERMINAL
    bool real_line = false;            // some port has a line to the world outside
};

// Reads every setting of `env` into `out`. False, with what is wrong and
// what would be right, at the first malformed one; `out.report` is read
// first, so that a refused run still writes its report.
bool read_host_settings(const host_env& env, host_settings& out, std::string& why);

}  // namespace host

#endif
