// The program's start on the emulated PC, as DOS starts a program: the
// console set up around the process, the program's entry point called with
// the arguments DOS would pass, and the emulated PC's own answers (--help,
// --version, a refusal) given before it. What the ports are wired to is not
// known here: the wiring (wiring/main.cpp) builds that first.
#ifndef FLX_HOST_BIOS_DOS_STARTUP_H
#define FLX_HOST_BIOS_DOS_STARTUP_H

#include <string>
#include <vector>

namespace host {

class machine;

// Says why on standard error and ends the run before the program starts
// (exit_refused, ending "refused").
[[noreturn]] void refuse_run(machine& m, const std::string& why);

// FLX's version and the images it carries, then exit 0.
[[noreturn]] void show_version();
// `settings` (the emulated PC's part of --help), then FLX's usage as the
// program prints it for /?, with Linux line ends; then exit 0.
[[noreturn]] void show_help(machine& m, const std::string& settings);

// Standard input and output as the program's keyboard and console: drawn
// and read raw at a terminal unless `terminal_allowed` is false. True when
// a person is at a terminal (standard input or output is one).
bool set_up_console(machine& m, bool terminal_allowed);

// Ends a run that takes more than `seconds` of wall time (0: never), with
// the terminal and the devices given back, saying where it stood on the wire
// and what the modem's flash may hold (exit_wall_limit, no report).
void arm_wall_limit(unsigned seconds);

// Runs the program with `args` (as its startup splits the command tail) and
// ends the process with its exit code.
[[noreturn]] void run_program(const char* name, std::vector<std::string> args);

}  // namespace host

#endif
