// The composition of a run: from the settings read before the start
// (host_settings.h), the machine's costs and limits, its ports and the
// lines behind them (line_values.h), the wire trace and the report. The only
// place that builds both the emulated PC's parts and the simulated modem.
#ifndef FLX_HOST_WIRING_PORT_WIRING_H
#define FLX_HOST_WIRING_PORT_WIRING_H

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "monitor.h"
#include "wiring/host_settings.h"

namespace host {

class machine;
class wire_observer;
class wire_trace;

// What the ports were given: for each, what its line adds to the report;
// the observer of every line with a cable (its wrapper the UART's line).
struct plugged_ports {
    std::array<std::function<std::string()>, 4> reports;
    std::unique_ptr<wire_observer> observer;
    plugged_ports();
    plugged_ports(plugged_ports&&);
    plugged_ports& operator=(plugged_ports&&);
    ~plugged_ports();
    // The report of the line on FLX's port, the one whose UART the program
    // opens ("" when it has none, or FLX's base is on no port: a modem
    // elsewhere was never talked to).
    std::string report_text(int flx_port) const;
};

// Plugs the cards and builds the lines of `s` (each wrapped by the observer,
// which becomes the run's, and which `trace` listens to when there is one), saying on standard error what each port with a cable has,
// and, when a real line is named, what became of COM2's simulated modem.
// False, with the reason, when a line cannot be had.
bool plug_ports(machine& m, const host_settings& s, const std::shared_ptr<const sim::expected_images>& images,
                wire_trace* trace,
                plugged_ports& out, std::string& why);

// Says once on `err`, when a port's line is a serial device of this host
// and ModemManager runs (`proc`: the proc file system's folder), that it may
// spoil the download and where the udev rule that keeps it off is. True
// when it said so.
bool warn_of_modem_manager(const host_settings& s, const std::string& proc, std::FILE* err);

// What a run was wired with, for its end.
struct wired_run {
    std::string report;  // FLX_REPORT ("": none)
    int flx_port = 1;    // the port FLX's options select
    std::unique_ptr<wire_trace> trace;
    plugged_ports ports;
    ~wired_run();
};

// Makes every end of the run (the program's exit, a refusal, a limit, a
// stop from outside: machine.dos.exit) hand the terminal back, finish the
// trace and write the report, saying on standard error when the report
// cannot be written.
void end_runs_with(machine& m, wired_run& run);

// The run as the settings make it: costs, the virtual time limit, the trace, the
// ports and their lines (after the ModemManager warning, when it runs), and
// the pacing (`at_terminal`: a person waits, in real time). False, with the reason, when a part cannot be had; the run
// is then refused.
bool wire_run(machine& m, const host_settings& s, const std::shared_ptr<const sim::expected_images>& images,
              bool at_terminal,
              wired_run& run, std::string& why);

}  // namespace host

#endif
