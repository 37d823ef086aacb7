// The process's main on the host: every setting of the emulated PC read
// first (host_settings.h), then the machine, its ports, the trace and the
// report wired from them (port_wiring.h), then the program started as DOS
// starts it (bios_dos/startup.h).
//
// Environment:
//   FLX_REPORT=path      write machine_report() there at exit, and the
//                        report of the simulated modem on FLX's port
//   FLX_TIME_LIMIT=secs  end the run when virtual time passes this
//   FLX_WALL_LIMIT=secs  end the run when it has taken this much wall time,
//                        saying where it stood (exit code 252, no report)
//   FLX_COST=standard|slow|fast  what the program's work costs (docs/cost-model.md)
//   FLX_PACING=max|real  how virtual time relates to the wall clock (default:
//                        real when standard input or output is a terminal,
//                        else max)
//   FLX_NO_TERMINAL=1    never draw on the terminal or read it raw
//   FLX_COM1..FLX_COM4   what each port's line is (wiring/line_values.h); sim
//                        on COM2 unless a real line is named
//   FLX_TRACE=path       write the wire trace there at exit (linux_io/wire_trace.h)
//   FLX_TRACE_SUMMARY=1  only its header and summary
//   FLX_EVENTS=path|-    the run's events as JSON Lines (linux_io/event_stream.h)
//   FLX_MODEM=fault      the simulated modem's fault (docs/modem-sim.md)
//   FLX_MODEM_SET=n=v,.. its settings
// Options: --help, --version, --list-ports, --port LINE (the line on FLX's
// port), --check-options (FLX's options read as FLX reads them, and nothing
// run: bios_dos/option_check.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bios_dos/host_help.h"
#include "bios_dos/option_check.h"
#include "bios_dos/startup.h"
#include "carried_images.h"
#include "linux_io/port_listing.h"
#include "linux_io/wire_trace.h"
#include "pc/machine.h"
#include "settings.h"
#include "wiring/event_wiring.h"
#include "wiring/host_settings.h"
#include "wiring/line_values.h"
#include "wiring/port_wiring.h"

int main(int argc, char** argv) {
    host::machine& m = host::machine::get();
    static host::wired_run run;  // what the end of the run needs, until the process ends
    host::host_settings s;
    std::string why;
    bool ok = host::read_host_settings(host::process_env(argc, argv), s, why);
    if (ok && s.what == host::host_settings::action::list_ports) {
        std::fputs(host::port_listing().c_str(), stdout);
        if (!s.flx_args.empty()) std::fputs("flx: --list-ports only lists the ports: FLX was not run\n", stderr);
        return 0;
    }
    if (ok && s.what == host::host_settings::action::check_options) host::check_flx_options(m, s.flx_args);
    if (ok && s.what == host::host_settings::action::version) host::show_version();
    if (ok && s.what == host::host_settings::action::help) {
        host::show_help(m, host::emulated_pc_help(host::line_values_help("      ", 16),
                                                  sim::fault_names()));
    }
    run.report = s.report;
    host::end_runs_with(m, run);
    std::string events_why;
    static auto events = host::wire_events(m, s, run, events_why);
    if (!ok) host::refuse_run(m, why);
    if (!events_why.empty()) host::refuse_run(m, events_why);
    bool at_terminal = host::set_up_console(m, s.terminal_allowed);
    host::arm_wall_limit(s.wall_limit_seconds);
    // Made once, for the run's modems (shared, not copied) and its events.
    const auto images = std::make_shared<const sim::expected_images>(sim::carried_images());
    if (!host::wire_run(m, s, images, at_terminal, run, why)) host::refuse_run(m, why);
    host::start_events(events.get(), m, run, s, *images);
    host::run_program(argv[0], s.flx_args);
}
