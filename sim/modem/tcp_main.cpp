// flx_modem_tcp: the simulated modem as a program on a TCP port, for a PC
// whose serial port is a TCP connection (DOSBox's nullmodem, flx on a TCP
// line), or a bank of such modems, each on a port of its own, in one
// program. No bit rate travels over TCP: the modem takes every byte as it
// comes, takes the sync exchange without rates and says so in its report
// (the handshakes' rate is 0). Time is the wall clock.
//
//   flx_modem_tcp [--port N] [--port-file PATH] [--fault NAME] [--set n=v,...]
//                 [--report PATH] [--time-limit SECONDS] [--connections N]
//                 [--modems N [--threads T] [--fault-for I:NAME] [--set-for I:n=v,...]]
//
// It listens on 127.0.0.1 (port 0: any free port), writes the port it got
// to --port-file (or standard output) once it listens, serves one
// connection (or N, one after another, each a modem just powered on; the
// fail-once fault is silent on the first) until the far end closes it or
// the time limit passes, then writes its report after each (the "key value"
// lines of docs/modem-sim.md, and what it measured of the code stream, its
// processor time) and exits 0. With --modems N it does so for N modems at
// once, each on its own port (the ports one a line), its report in the
// folder --report names, and the program's own report beside them
// (tcp_bank.h, docs/modem-sim.md). The images it expects are the ones the
// flx build carries. With --replay TRACE it is no simulator but a recorded
// modem (replay.h), on a TCP port or, with --pty, a pseudo-terminal.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "replay.h"
#include "tcp_bank.h"
#include "tcp_options.h"
#include "tcp_ports.h"
#include "tcp_reports.h"

int main(int argc, char** argv) {
    const sim::tcp_options o = sim::parse_tcp_options(argc, argv);
    if (!o.replay.empty()) return sim::run_replay(o.replay, {o.pty, o.port, o.port_file, o.time_limit, o.report});
    if (o.bank()) {
        // A listener and a connection for each modem.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        if (!o.report.empty() && ::mkdir(o.report.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "flx_modem_tcp: cannot make the report folder %s: %s\n", o.report.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    const std::vector<sim::listening_port> ports = sim::listen_on(o.port, o.modems);
    if (ports.empty()) return 1;
    sim::modem_bank modems(o, ports);
    const sim::bank_figures figures = modems.serve([&] { sim::publish_ports(ports, o.port_file); });
    if (o.bank()) {
        sim::write_report(sim::program_report_path(o.report),
                          "modem_bank modems " + std::to_string(o.modems) + " threads " + std::to_string(o.threads) +
                              " connections " + std::to_string(figures.connections) + "\n" + figures.text() +
                              sim::cpu_text());
    }
    return 0;
}
