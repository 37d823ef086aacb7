// The command line as DOS hands it to a program: one command tail of at
// most 126 characters, a blank before each argument, which the program's
// startup splits at blanks and tabs. The host builds the same tail from its
// own arguments, so both targets see the same argv.
#ifndef FLX_HOST_BIOS_DOS_COMMAND_TAIL_H
#define FLX_HOST_BIOS_DOS_COMMAND_TAIL_H

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// The most a DOS command tail holds (the PSP's 127 bytes end in a CR); a
// longer one is refused before the program starts (exit_refused, dos.h).
constexpr std::size_t command_tail_limit = 126;

// " arg1 arg2 ...", as COMMAND.COM builds it.
std::string command_tail(const std::vector<std::string>& args);
// The arguments a DOS startup makes of `tail`: split at blanks and tabs,
// ended by a CR; an argument with a blank in it becomes two.
std::vector<std::string> split_command_tail(const std::string& tail);

}  // namespace host

#endif
