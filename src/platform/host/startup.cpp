// Program start of the host target: the emulated PC is set up around the
// process, then the program's own entry point runs as DOS would run it.
//
// Environment:
//   FLX_REPORT=path      write machine_report() there at exit
//   FLX_TIME_LIMIT=secs  end the run when virtual time passes this
//   FLX_PACING=max|real  how virtual time relates to the wall clock (default:
//                        real when keys come from a terminal, else max)
//   FLX_NO_TERMINAL=1    never draw on the terminal or read it raw
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_tail.h"
#include "machine.h"
#include "report.h"

int flx_main(int argc, char** argv);  // the program's main, renamed by the build

int main(int argc, char** argv) {
    host::machine& m = host::machine::get();
    bool tty_in = ::isatty(0) == 1;
    bool tty_out = ::isatty(1) == 1;
    const char* no_term = std::getenv("FLX_NO_TERMINAL");
    bool terminal_ok = !(no_term && *no_term && std::strcmp(no_term, "0") != 0);

    m.dos.set_keys_from_stdin(!(tty_in && terminal_ok));
    m.dos.set_stdout_is_console(tty_out && terminal_ok);
    m.dos.set_stdout_fd(1);
    if (terminal_ok) m.terminal.start(tty_out);

    if (const char* lim = std::getenv("FLX_TIME_LIMIT")) {
        m.time_limit = static_cast<host::nanos>(std::atof(lim) * 1e9);
    }
    // A person at a terminal waits in real time; anything else runs at full
    // speed in virtual time.
    bool real = tty_in && terminal_ok;
    if (const char* p = std::getenv("FLX_PACING")) real = std::strcmp(p, "real") == 0;
    if (real) m.clock.set_pacing(host::pacing::real);
    std::string report = std::getenv("FLX_REPORT") ? std::getenv("FLX_REPORT") : "";
    m.dos.on_exit = [&m, report](int code) {
        m.terminal.stop();
        if (!report.empty()) {
            if (std::FILE* f = std::fopen(report.c_str(), "w")) {
                std::string text = host::machine_report(m, code);
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
        }
    };

    // The arguments reach the program as DOS would pass them: one command
    // tail, split again by the program's startup.
    std::string tail = host::command_tail(std::vector<std::string>(argv + 1, argv + argc));
    if (tail.size() > host::command_tail_limit) {
        std::fprintf(stderr, "flx: the command line is %zu characters long; DOS passes a program "
                             "at most %zu\n", tail.size(), host::command_tail_limit);
        m.dos.exit(host::exit_refused);
    }
    std::vector<std::string> args = host::split_command_tail(tail);
    std::vector<char*> dos_argv{argv[0]};
    for (std::string& a : args) dos_argv.push_back(a.data());
    dos_argv.push_back(nullptr);

    int code = flx_main(static_cast<int>(dos_argv.size() - 1), dos_argv.data());
    dos_exit(static_cast<uint8_t>(code));  // DOS keeps the low 8 bits
}
