// --check-options: FLX's options read by FLX's own option parser and its
// base check, as its main reads them, without starting the program: a
// launcher (flx-many) refuses a bad option once, with FLX's own message,
// before it asks anything. Nothing is wired and nothing is sent.
#ifndef FLX_HOST_BIOS_DOS_OPTION_CHECK_H
#define FLX_HOST_BIOS_DOS_OPTION_CHECK_H

#include <string>
#include <vector>

namespace host {

class machine;

// Exit 0, saying nothing, when FLX would take `args` and go on to its
// download. Else FLX's own message on standard output and its exit code
// (4 to 12, 33); an information option (/?, the credits switch), which ends
// the run with nothing flashed, exits 3 and says so on standard error.
[[noreturn]] void check_flx_options(machine& m, const std::vector<std::string>& args);

}  // namespace host

#endif
