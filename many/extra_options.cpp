#include "extra_options.h"

#include "option_number.h"

namespace many {

const char extra_usage[] =
    "  --halt N          start no new line after N lines failed (those running finish)\n"
    "  --retry-delay S   wait S seconds (0 to 3600, a fraction allowed) before another try\n"
    "  --resume REPORT   run only the lines (label and line) REPORT does not show flashed\n"
    "  --on-end CMD      after each line, run CMD (by /bin/sh -c) with the line's row in its\n"
    "                    environment: FLX_MANY_LABEL, FLX_MANY_EXIT, FLX_MANY_FLASHED, ...\n"
    "  --metrics FILE    the run's figures in Prometheus text format, rewritten as lines end\n"
    "  --shard K/N       run only the K-th of N parts of the lines (line i in part i mod N + 1)\n";

bool take_extra_option(const std::string& a, const std::function<std::string()>& value, extra_options& x,
                       run_options& o, std::string& error) {
    if (a == "--halt") {
        long long n = 0;
        std::string v = value();
        if (!whole_number(v, 1, 1000000, n)) error = "--halt takes a whole number of failed lines, 1 to 1000000, not \"" + v + "\"";
        o.halt = static_cast<int>(n);
    } else if (a == "--retry-delay") {
        std::string v = value();
        if (!decimal_number(v, 0, 3600, o.retry_delay))
            error = "--retry-delay takes seconds, 0 to 3600 (a fraction allowed), not \"" + v + "\"";
    } else if (a == "--resume") {
        x.resume = value();
    } else if (a == "--on-end") {
        x.on_end = value();
        if (x.on_end.empty()) error = "--on-end takes a command";
    } else if (a == "--metrics") {
        x.metrics = value();
    } else if (a == "--shard") {
        x.sharded = parse_shard(value(), x.part, error);
    } else {
        return false;
    }
    return true;
}

}  // namespace many
