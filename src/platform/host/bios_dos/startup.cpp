// Program start of the host target: the emulated PC's console set up around
// the process, then the program's own entry point run as DOS would run it.
// The settings and the wiring come first (wiring/main.cpp, the process's
// main).
#include "bios_dos/startup.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios_dos/host_help.h"
#include "bios_dos/run_position.h"
#include "bios_dos/stop_signals.h"
#include "linux_io/serial_device_line.h"
#include "linux_io/terminal.h"
#include "pc/machine.h"
#include "payload/payload.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

namespace host {

namespace {

// FLX_WALL_LIMIT: a run that hangs on the host (a busy wait that never
// ends, in virtual time or out of it) is stopped, and says where it stood on
// the wire and what the modem's flash may hold, on the terminal given back.
// Async-signal-safe: run_position and flash_state allocate nothing.
void on_wall_limit(int) {
    restore_terminal_from_signal();  // the normal screen and modes, standard error on the terminal again
    char where[256];
    const char head[] = "\nflx: the run took more wall time than FLX_WALL_LIMIT allows; it was stopped ";
    (void)!::write(2, head, sizeof head - 1);
    run_position(machine::get(), where, sizeof where);
    (void)!::write(2, where, std::strlen(where));
    (void)!::write(2, "; ", 2);
    const char* flash = flash_state();
    (void)!::write(2, flash, std::strlen(flash));
    (void)!::write(2, "\n", 1);
    release_serial_devices();
    ::_exit(exit_wall_limit);
}

}  // namespace

void refuse_run(machine& m, const std::string& why) {
    std::fprintf(stderr, "flx: %s\n", why.c_str());
    m.dos.exit(exit_refused, "refused");
}

void show_version() {
    std::size_t code = 0;
    for (uint16_t i = 0; i < code_chunk_count; ++i) code += code_chunks.lengths[i];
    std::printf("flx %s\nloader image: %u bytes\nmodem code image: %zu bytes in %u chunks, "
                "check value %04X (CRC-16 as carried: %04X)\n",
                flx_version, unsigned{loader_length}, code, unsigned{code_chunk_count},
                unsigned{expected_crc}, unsigned{validate_image()});
    std::exit(0);
}

void show_help(machine& m, const std::string& settings) {
    std::fputs(settings.c_str(), stdout);
    std::fflush(stdout);
    // The usage as the program prints it (/?), up to the status lines it
    // adds after it, with Linux line ends.
    m.dos.set_stdout_is_console(false);
    m.dos.set_stdout_fd(-1);  // recorded only
    m.dos.on_exit = nullptr;
    const std::size_t from = m.dos.stdout_bytes().size();
    char usage[] = "/?";
    char* dos_argv[] = {nullptr, usage, nullptr};
    flx_main(2, dos_argv);
    std::string out = m.dos.stdout_text_since(from);
    std::size_t ok = out.find("\n OK\n");
    if (ok != std::string::npos) out.erase(ok + 1);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    m.dos.set_stdout_fd(1);
    m.dos.exit(0, "program");
}

bool set_up_console(machine& m, bool terminal_allowed) {
    bool tty_in = ::isatty(0) == 1;
    bool tty_out = ::isatty(1) == 1;
    m.dos.set_keys_from_stdin(!(tty_in && terminal_allowed));
    m.dos.set_stdout_is_console(tty_out && terminal_allowed);
    m.dos.set_stdout_fd(1);
    if (terminal_allowed) m.terminal.start(tty_out);
    install_stop_signals();
    return tty_in || tty_out;
}

void arm_wall_limit(unsigned seconds) {
    if (seconds == 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_wall_limit;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(seconds);
}

void run_program(const char* name, std::vector<std::string> args) {
    std::vector<char*> dos_argv{const_cast<char*>(name)};
    for (std::string& a : args) dos_argv.push_back(a.data());
    dos_argv.push_back(nullptr);
    int code = flx_main(static_cast<int>(dos_argv.size() - 1), dos_argv.data());
    dos_exit(static_cast<uint8_t>(code));  // DOS keeps the low 8 bits
}

}  // namespace host
