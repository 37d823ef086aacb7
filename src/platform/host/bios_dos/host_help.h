// The emulated PC's own options, taken before the program starts as an
// emulator takes its own: --help (its settings, then FLX's usage) and
// --version. Every other argument reaches the program as DOS passes it.
#ifndef FLX_HOST_BIOS_DOS_HOST_HELP_H
#define FLX_HOST_BIOS_DOS_HOST_HELP_H

#include <string>

namespace host {

// The version of FLX, as its credits screen shows it.
inline constexpr const char* flx_version = "1.00";

// The settings of the emulated PC, each with its default, for --help;
// `fault_names` lists the simulated modem's faults.
std::string emulated_pc_help(const std::string& fault_names);

}  // namespace host

#endif
