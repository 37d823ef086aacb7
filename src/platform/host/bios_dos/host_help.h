// The emulated PC's own options, taken before the program starts as an
// emulator takes its own: --help (its options, settings and exit codes,
// then FLX's usage), --version and --port. Every other argument reaches the
// program as DOS passes it.
#ifndef FLX_HOST_BIOS_DOS_HOST_HELP_H
#define FLX_HOST_BIOS_DOS_HOST_HELP_H

#include <string>

namespace host {

// The version of FLX, as its credits screen shows it.
inline constexpr const char* flx_version = "1.00";

// The emulated PC's part of --help: its options, its settings each with its
// default, its exit codes. `line_values` lists the values a port's line can
// take (one row each), `fault_names` the simulated modem's faults.
std::string emulated_pc_help(const std::string& line_values, const std::string& fault_names);

// `text` broken at blanks into lines of at most `width` columns, each line
// after the first indented by `indent` blanks (a word longer than a line
// stands alone); no line end after the last.
std::string wrap_words(const std::string& text, std::size_t first_column, std::size_t indent,
                       std::size_t width = 80);

}  // namespace host

#endif
