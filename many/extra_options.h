// What shapes a run around its lines, besides the runner's own options
// (--halt and --retry-delay are run_options): --resume, --on-end,
// --metrics, --shard (docs/many.md). Read from command_line.cpp's table.
#ifndef FLX_MANY_EXTRA_OPTIONS_H
#define FLX_MANY_EXTRA_OPTIONS_H

#include <cstddef>
#include <string>

#include "shard.h"

namespace many {

struct extra_options {
    std::string resume;   // a report whose flashed lines are not run again
    std::string on_end;   // a command after each line
    std::string metrics;  // a *.prom file
    shard part;
    bool sharded = false;
    int traces = -1;  // --traces 1, --no-traces 0; -1: kept up to traces_at_once lines at once
};

// Above this many lines at once, each try's trace is left out unless
// --traces asks for it: a trace holds the whole run's characters in memory
// until its summary (some 70 MB and 0.15 processor seconds a download).
constexpr std::size_t traces_at_once = 32;

// `text` as seconds from `low` to `high`: digits with at most one decimal
// point; false for anything else (a sign, a unit, blanks).
bool seconds_number(const std::string& text, double low, double high, double& out);

}  // namespace many

#endif
