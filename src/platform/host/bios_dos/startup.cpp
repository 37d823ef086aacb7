// Program start of the host target: the emulated PC is set up around the
// process, then the program's own entry point runs as DOS would run it.
//
// Environment:
//   FLX_REPORT=path      write machine_report() there at exit, and the
//                        simulated modem's report
//   FLX_TIME_LIMIT=secs  end the run when virtual time passes this
//   FLX_WALL_LIMIT=secs  end the run when it has taken this much wall time,
//                        saying where it stood (exit code 252, no report)
//   FLX_COST=standard|slow|fast  what the program's work costs (docs/cost-model.md)
//   FLX_PACING=max|real  how virtual time relates to the wall clock (default:
//                        real when standard input or output is a terminal,
//                        else max)
//   FLX_NO_TERMINAL=1    never draw on the terminal or read it raw
//   FLX_COM1..FLX_COM4   what each port's line is (linux_io/host_ports.h): none, absent,
//                        sim, a device path, tcp:host:port; sim on COM2 by default
//   FLX_TRACE=path       write the wire trace there at exit (linux_io/wire_trace.h)
//   FLX_MODEM=fault      the simulated modem's fault (docs/modem-sim.md)
//   FLX_MODEM_SET=n=v,.. its settings
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bios_dos/command_tail.h"
#include "bios_dos/host_help.h"
#include "linux_io/host_ports.h"
#include "linux_io/serial_device_line.h"
#include "pc/machine.h"
#include "modem.h"
#include "carried_images.h"
#include "payload/payload.h"
#include "bios_dos/report.h"
#include "bios_dos/run_position.h"
#include "bios_dos/stop_signals.h"
#include "linux_io/wire_trace.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace {

// FLX_WALL_LIMIT: a run that hangs on the host (a busy wait that never
// ends, in virtual time or out of it) is stopped, and says where it stood.
void on_wall_limit(int) {
    char where[256];
    const char head[] = "flx: the run took more wall time than FLX_WALL_LIMIT allows; ";
    (void)!::write(2, head, sizeof head - 1);
    host::run_position(host::machine::get(), where, sizeof where);
    (void)!::write(2, where, std::strlen(where));
    (void)!::write(2, "\n", 1);
    host::release_serial_devices();
    ::_exit(host::exit_wall_limit);
}

[[noreturn]] void refuse(host::machine& m, const std::string& why) {
    std::fprintf(stderr, "flx: %s\n", why.c_str());
    m.dos.exit(host::exit_refused, "refused");
}

// The simulated modem's settings from FLX_MODEM and FLX_MODEM_SET; refuses
// the run when one of them is wrong.
sim::settings modem_settings(host::machine& m) {
    sim::settings s;
    if (const char* f = std::getenv("FLX_MODEM"); f && *f) {
        auto fault = sim::parse_fault(f);
        if (!fault) refuse(m, std::string("FLX_MODEM=") + f + ": no such fault; the faults are:\n  " +
                                  sim::fault_names());
        s = sim::settings::for_fault(*fault);
    }
    if (const char* list = std::getenv("FLX_MODEM_SET"); list && *list) {
        std::string err = s.assign(list);
        if (!err.empty()) refuse(m, "FLX_MODEM_SET: " + err + "; the settings are:\n" + sim::setting_names());
    }
    return s;
}

// --version: FLX's version and the images it carries; --help: the
// emulated PC's settings, then FLX's usage as the program prints it.
void emulated_pc_option(host::machine& m, const char* option) {
    if (std::strcmp(option, "--version") == 0) {
        std::size_t code = 0;
        for (uint16_t i = 0; i < code_chunk_count; ++i) code += code_chunks.lengths[i];
        std::printf("flx %s\nloader image: %u bytes\nmodem code image: %zu bytes in %u chunks, "
                    "check value %04X (CRC-16 as carried: %04X)\n",
                    host::flx_version, unsigned{loader_length}, code, unsigned{code_chunk_count},
                    unsigned{expected_crc}, unsigned{validate_image()});
        std::exit(0);
    }
    std::fputs(host::emulated_pc_help(sim::fault_names()).c_str(), stdout);
    std::fflush(stdout);
    // The usage as the program prints it (/?), up to the status lines it
    // adds after it, with Linux line ends.
    int text = ::memfd_create("flx-usage", 0);
    m.dos.set_stdout_is_console(false);
    m.dos.set_stdout_fd(text);
    m.dos.on_exit = nullptr;
    char usage[] = "/?";
    char* dos_argv[] = {nullptr, usage, nullptr};
    flx_main(2, dos_argv);
    std::string printed;
    char buf[4096];
    for (ssize_t n, at = 0; (n = ::pread(text, buf, sizeof buf, at)) > 0; at += n) printed.append(buf, n);
    std::string out;
    for (char c : printed) {
        if (c != '\r') out += c;
    }
    std::size_t ok = out.find("\n OK\n");
    if (ok != std::string::npos) out.erase(ok + 1);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    m.dos.set_stdout_fd(1);
    m.dos.exit(0, "program");
}

}  // namespace

int main(int argc, char** argv) {
    host::machine& m = host::machine::get();
    // The emulated PC's own options come before the program's.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        emulated_pc_option(m, argv[1]);
    }
    bool tty_in = ::isatty(0) == 1;
    bool tty_out = ::isatty(1) == 1;
    const char* no_term = std::getenv("FLX_NO_TERMINAL");
    bool terminal_ok = !(no_term && *no_term && std::strcmp(no_term, "0") != 0);

    m.dos.set_keys_from_stdin(!(tty_in && terminal_ok));
    m.dos.set_stdout_is_console(tty_out && terminal_ok);
    m.dos.set_stdout_fd(1);
    if (terminal_ok) m.terminal.start(tty_out);
    host::install_stop_signals();

    if (const char* cost = std::getenv("FLX_COST")) {
        if (auto model = host::cost_model::named(cost)) m.costs = *model;
        else std::fprintf(stderr, "flx: FLX_COST is standard, slow or fast; standard it is\n");
    }
    if (const char* lim = std::getenv("FLX_TIME_LIMIT")) {
        m.time_limit = static_cast<host::nanos>(std::atof(lim) * 1e9);
    }
    if (const char* wall = std::getenv("FLX_WALL_LIMIT"); wall && std::atoi(wall) > 0) {
        std::signal(SIGALRM, on_wall_limit);
        ::alarm(static_cast<unsigned>(std::atoi(wall)));
    }
    std::string report = std::getenv("FLX_REPORT") ? std::getenv("FLX_REPORT") : "";
    sim::modem* modem = nullptr;
    std::unique_ptr<host::wire_trace> trace;
    m.dos.on_exit = [&m, &modem, &trace, report](int code) {
        m.terminal.stop();
        if (trace) trace->finish();
        if (!report.empty()) {
            if (std::FILE* f = std::fopen(report.c_str(), "w")) {
                std::string text = host::machine_report(m, code);
                if (modem) text += modem->report().text();
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
        }
    };

    // The arguments reach the program as DOS would pass them: one command
    // tail, split again by the program's startup.
    std::string tail = host::command_tail(std::vector<std::string>(argv + 1, argv + argc));
    if (tail.size() > host::command_tail_limit) {
        refuse(m, "the command line is " + std::to_string(tail.size()) +
                      " characters long; DOS passes a program at most " +
                      std::to_string(host::command_tail_limit));
    }
    // A person at a terminal waits in real time; anything else runs at full
    // speed in virtual time. A line to the world outside follows the wall clock.
    std::array<host::line_choice, 4> lines;
    std::string why;
    if (!host::choose_lines(lines, why)) refuse(m, why);
    bool real_line = false;
    bool any_sim = false;
    for (const host::line_choice& c : lines) {
        real_line = real_line || host::is_real(c.kind);
        any_sim = any_sim || c.kind == host::line_kind::sim;
    }
    bool real = tty_in || tty_out;
    if (const char* p = std::getenv("FLX_PACING"); p && *p) {
        if (std::strcmp(p, "real") != 0 && std::strcmp(p, "max") != 0)
            refuse(m, std::string("FLX_PACING=") + p + ": it can be \"real\" or \"max\"");
        if (real_line && std::strcmp(p, "max") == 0)
            refuse(m, "FLX_PACING=max: a line to a device or over TCP runs in real time");
        real = std::strcmp(p, "real") == 0;
    }
    real = real || real_line;
    sim::settings modem_set = any_sim ? modem_settings(m) : sim::settings{};
    if (const char* t = std::getenv("FLX_TRACE"); t && *t) {
        trace = host::wire_trace::create(t, why);
        if (!trace) refuse(m, why);
    }
    auto make_sim = [&m, &modem, &modem_set](host::uart&) -> host::line& {
        auto* s = new sim::modem(m.clock, modem_set, sim::carried_images());  // lives until the process ends
        if (!modem) modem = s;  // the first one is reported
        return *s;
    };
    if (!host::plug_ports(m, lines, make_sim, trace.get(), why)) refuse(m, why);
    if (real) m.clock.set_pacing(host::pacing::real);

    std::vector<std::string> args = host::split_command_tail(tail);
    std::vector<char*> dos_argv{argv[0]};
    for (std::string& a : args) dos_argv.push_back(a.data());
    dos_argv.push_back(nullptr);

    int code = flx_main(static_cast<int>(dos_argv.size() - 1), dos_argv.data());
    dos_exit(static_cast<uint8_t>(code));  // DOS keeps the low 8 bits
}
