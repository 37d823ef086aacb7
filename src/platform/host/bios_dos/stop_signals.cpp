#include "bios_dos/stop_signals.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bios_dos/run_position.h"
#include "linux_io/serial_device_line.h"
#include "linux_io/terminal.h"
#include "pc/machine.h"

namespace host {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

volatile std::sig_atomic_t ending = 0;  // the run is being ended

// Every signal whose default ends the process and that comes from outside
// it (the real-time ones besides). Those that the process's own
// instructions raise (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) cannot be returned from; the terminal gives itself and the
// devices back on them (linux_io/terminal.h).
const int stop_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                            SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR,  SIGSTKFLT};

std::string signal_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
    return "signal " + std::to_string(sig);
}

void write_text(const char* s) { (void)!::write(2, s, std::strlen(s)); }

// Only records the signal. One that comes while the run is already being
// ended (a second Ctrl-C, or a hang-up while the trace is written) ends
// the process at once, with the terminal and the devices given back.
void on_stop_signal(int sig) {
    if (stop_signal == 0 && ending == 0) {
        stop_signal = sig;
        // The next interrupt point takes the slow path, where the stop is
        // seen, even in a spin that never reaches an event (FLX_COST=fast).
        if (interrupt_points* p = machine_points) p->deadline = INT64_MIN;
        return;
    }
    restore_terminal_from_signal();
    release_serial_devices();
    write_text("flx: stopped at once by a second signal: no report, and the trace ends where it was written\n");
    ::_exit(128 + sig);
}

}  // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns, and the run looks
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals) ::sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ::sigaction(sig, &sa, nullptr);
    // A reader that has gone (`flx | head`) must not end a download half
    // way: what can no longer be written is dropped (dos::emit says so).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void end_stopped_run() {
    int sig = stop_signal;
    ending = 1;  // a signal from now on ends the process at once
    stop_signal = 0;  // and the platform calls made on the way out go on
    machine& m = machine::get();
    std::string where = "before the program started";
    const char* flash = "nothing was sent to the modem";
    if (m.call_count() != 0) {
        char position[256];
        where = run_position(m, position, sizeof position);
        flash = flash_state();
    }
    std::fprintf(stderr, "\nflx: the run was stopped by %s %s; %s\n", signal_name(sig).c_str(), where.c_str(), flash);
    m.dos.exit(static_cast<std::uint8_t>(128 + sig), "signal");
}

}  // namespace host
