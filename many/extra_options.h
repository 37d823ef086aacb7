// The options of flx-many that shape a run around its lines: --halt,
// --retry-delay, --resume, --on-end, --metrics, --shard (docs/many.md).
#ifndef FLX_MANY_EXTRA_OPTIONS_H
#define FLX_MANY_EXTRA_OPTIONS_H

#include <functional>
#include <string>

#include "jobs.h"
#include "shard.h"

namespace many {

struct extra_options {
    std::string resume;   // a report whose flashed lines are not run again
    std::string on_end;   // a command after each line
    std::string metrics;  // a *.prom file
    shard part;
    bool sharded = false;
};

// Their lines of `flx-many --help`.
extern const char extra_usage[];

// Takes `a` (its value through `value`) when it is one of these options;
// false when it is none. `error` is set when its value is refused.
bool take_extra_option(const std::string& a, const std::function<std::string()>& value, extra_options& x,
                       run_options& o, std::string& error);

}  // namespace many

#endif
