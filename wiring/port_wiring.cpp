/*
 * Turns the settings into a wired machine and prepares its end. The costs, the time limit and the
 * trace come first, then each port's card and line, then the pacing. The trace is made before the
 * ports because plugging them hands it the observer and each line. What the end needs is kept in
 * one run object, which the exit handler reads when the run is over, so that object must outlive
 * the machine's last exit.
 */
#include "wiring/port_wiring.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "bios_dos/report.h"
#include "linux_io/host_ports.h"
#include "linux_io/real_line.h"
#include "linux_io/wire_observer.h"
#include "linux_io/wire_trace.h"
#include "modem_manager.h"
#include "pc/machine.h"

namespace host {

// Defined here, where wire_observer is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
plugged_ports::plugged_ports() = default;
plugged_ports::plugged_ports(plugged_ports&&) = default;
plugged_ports& plugged_ports::operator=(plugged_ports&&) = default;
plugged_ports::~plugged_ports() {
    // Clears the run's observer only while it is still this one. A moved-from object holds none,
    // and a newer observer stays in place.
    if (observer && run_observer() == observer.get()) set_run_observer(nullptr);
}

std::string plugged_ports::report_text(int flx_port) const {
    // A negative port or one with no report function gives "". The port must be below 4, the size
    // of the array.
    return flx_port >= 0 && reports[flx_port] ? reports[flx_port]() : "";
}

bool plug_ports(machine& m, const host_settings& s, const std::shared_ptr<const sim::expected_images>& images,
                wire_trace* trace,
                plugged_ports& out, std::string& why) {
    out = {};
    out.observer = std::make_unique<wire_observer>();
    if (images) out.observer->set_image_lengths(images->loader.size(), images->code.size());
    set_run_observer(out.observer.get());
    if (trace) trace->watch(*out.observer);
    bool flx_port_has_line = false;
    // The index i means the same port in com_ports, lines, named_by and reports.
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        const com_port& p = com_ports[i];
        const line_value& v = s.lines[i];
        if (!v.card()) continue;
        uart& u = m.add_uart(p.base, p.irq);
        line_needs needs{m.clock, u, p.name, s.modem_fault, s.modem_set, images, trace};
        built_line b;
        if (!build_line(needs, v, b, why)) {
            // With named_by empty, a failing "sim" on COM2 reads "COM2=sim: reason"; otherwise the
            // name of the setting stands in front.
            why = (s.named_by[i].empty() ? std::string(p.name) : s.named_by[i]) + "=" + v.text + ": " + why;
            return false;
        }
        // A card without a cable keeps its UART but gets no line, report or message.
        if (!b.wire) continue;
        line* l = b.wire.release();  // lives until the process ends
        real_line* real = dynamic_cast<real_line*>(l);
        u.attach(out.observer->wrap(p.name, *l, real, m.clock));
        if (trace) trace->add_port(p.name, real, m.clock);
        out.reports[i] = std::move(b.report);
        std::fprintf(stderr, "%s: %s%s\n", p.name, b.said.c_str(), s.named_by[i] == "--port" ? " (--port)" : "");
        flx_port_has_line = flx_port_has_line || static_cast<int>(i) == s.flx_port;
    }
    if (s.com2_left_empty) {
        std::fprintf(stderr, "COM2: none (the simulated modem is not put there when a line is named; "
                             "FLX_COM2=sim puts it back)\n");
    }
    if (s.real_line && !flx_port_has_line && !s.flx_stops_first) {
        std::fprintf(stderr, "flx: FLX's options select %s, which has no line; /c=n selects the port of the "
                             "line, or --port LINE puts the line where FLX looks\n",
                     s.flx_port >= 0 ? com_ports[s.flx_port].name : "a base that no port has");
    }
    return true;
}

bool warn_of_modem_manager(const host_settings& s, const std::string& proc, std::FILE* err) {
    bool device = false;
    for (const line_value& v : s.lines) device = device || (v.kind && v.kind->form->id == line_form_id::device);
    if (!device || !modem_manager::running(proc)) return false;
    std::fprintf(err, "flx: warning: %s\n", modem_manager::warning);
    return true;
}

wired_run::~wired_run() = default;

void end_runs_with(machine& m, wired_run& run) {
    // Both are captured by reference and used at exit.
    m.dos.on_exit = [&m, &run](int code) {
        finish_lines();  // what the UART sent last, before the process ends
        m.terminal.stop();
        if (run.trace) run.trace->finish();
        // The trace is already finished here, so it does not depend on a report being asked for.
        if (run.report.empty()) return;
        std::string why;
        if (!write_report(run.report, machine_report(m, code) + run.ports.report_text(run.flx_port), why)) {
            std::fprintf(stderr, "flx: %s\n", why.c_str());
        }
    };
}

bool wire_run(machine& m, const host_settings& s, const std::shared_ptr<const sim::expected_images>& images,
              bool at_terminal,
              wired_run& run, std::string& why) {
    run.report = s.report;
    run.flx_port = s.flx_port;
    m.costs = s.costs;
    m.time_limit = s.time_limit;
    if (!s.trace.empty()) {
        run.trace = wire_trace::create(s.trace, why);
        if (!run.trace) return false;
    }
    warn_of_modem_manager(s, "/proc", stderr);  // before the open, which it can make fail as busy
    if (!plug_ports(m, s, images, run.trace.get(), run.ports, why)) return false;
    // A person at a terminal waits in real time; anything else runs at full
    // speed in virtual time. A line to the world outside follows the wall clock.
    bool real = s.pacing_real.value_or(at_terminal) || s.real_line;
    // A real line wins even over an explicit choice: pacing_real false with real_line true still
    // gives real pacing.
    if (real) m.clock.set_pacing(pacing::real);
    return true;
}

}  // namespace host
