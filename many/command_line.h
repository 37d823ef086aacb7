// flx-many's command line: its own options, read from one table (the usage
// is written from the same table), the lines, and FLX's options after `--`.
// Every number is read whole and in its range; what cannot be taken is
// refused with the option, the value and what it can be.
#ifndef FLX_MANY_COMMAND_LINE_H
#define FLX_MANY_COMMAND_LINE_H

#include <string>
#include <vector>

#include "extra_options.h"
#include "jobs.h"
#include "lines.h"

namespace many {

struct command_line {
    run_options run;
    std::vector<line_entry> lines;
    std::string report_path, lines_file, watch_pattern;
    bool append = false, again = false, yes = false, plain = false, config_given = false;
    bool help = false;
    extra_options extra;
    std::string refusal;  // set by an option that cannot be taken
};

// Reads argv[1..]; false with the reason (flx-many then exits 250).
bool read_command_line(int argc, char** argv, command_line& out, std::string& why);

// The usage, from the option table.
std::string usage_text();

// `text` as a whole number from `low` to `high`; false for anything else
// (a sign, a fraction, a unit, blanks, digits past the range).
bool whole_number(const std::string& text, long long low, long long high, long long& out);

}  // namespace many

#endif
