#include "bios_dos/stop_signals.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios_dos/run_position.h"
#include "linux_io/serial_device_line.h"
#include "linux_io/terminal.h"
#include "pc/machine.h"

namespace host {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

volatile std::sig_atomic_t ending = 0;  // the run is being ended

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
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

// The program's stages as its call stack names them, the innermost first.
struct stage_name {
    const char* function;
    const char* said;
};
const stage_name stage_names[] = {
    {"stream_loader", "in the loader stage"},
    {"loader_stage", "in the loader stage"},
    {"stream_code", "in the code stage"},
    {"code_stage", "in the code stage"},
    {"await_verdict", "while the modem checked an image (its verdict awaited)"},
    {"finish_stage", "while the modem checked an image (its verdict awaited)"},
    {"wait_reset", "while the modem reset after the loader"},
    {"find_modem", "in a handshake with the modem"},
    {"run_config_file", "while nvk.cfg was sent to the modem"},
    {"confirm_settings", "while the settings waited for confirmation"},
};

}  // namespace

std::string stage_on_call_stack() {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (::dladdr(frames[i], &info) == 0 || info.dli_sname == nullptr) continue;
        int status = -1;
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && plain ? plain : info.dli_sname;
        std::free(plain);
        name = name.substr(0, name.find('('));
        for (const stage_name& s : stage_names) {
            if (name == s.function) return s.said;
        }
    }
    return "";
}

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns, and the run looks
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals) ::sigaction(sig, &sa, nullptr);
}

void end_stopped_run() {
    int sig = stop_signal;
    ending = 1;  // a signal from now on ends the process at once
    stop_signal = 0;  // and the platform calls made on the way out go on
    machine& m = machine::get();
    std::string stage = m.call_count() == 0 ? "before the program started" : stage_on_call_stack();
    char where[256];
    run_position(m, where, sizeof where);
    bool nothing_sent = stage == "while the settings waited for confirmation" || m.call_count() == 0;
    bool flashed = stage == "while nvk.cfg was sent to the modem";
    std::fprintf(stderr, "\nflx: the run was stopped by %s%s%s (%s); %s\n", signal_name(sig),
                 stage.empty() ? "" : " ", stage.c_str(), where,
                 nothing_sent ? "nothing was sent to the modem"
                 : flashed    ? "the download had succeeded, the rest of nvk.cfg was not sent"
                              : "the modem may hold a partial image: run flx again");
    m.dos.exit(static_cast<std::uint8_t>(128 + sig), "signal");
}

}  // namespace host
