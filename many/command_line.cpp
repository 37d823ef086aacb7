/*
 * Turns argv into a command_line by walking it once and looking each word up in one table of
 * options. A row says whether the option takes a value and in what range, and its `take` function
 * stores the result; the usage text is written from the same rows. `take` returns nothing, so a
 * row that cannot accept its value fills `refusal`, which read_command_line turns into false and a
 * reason. Words that are not options are parsed as lines, and everything after `--` is passed on
 * unread.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace many {

namespace {

// `value` decides whether the next word is consumed, and `high` whether that word must pass
// whole_number before `take` runs. `number` stays 0 for a switch or a text value.
struct option_row {
    const char* name;
    const char* alias;  // or nullptr
    const char* value;  // the value's name in the usage; nullptr: a switch
    // With `high` at 0 nothing is checked before `take`, so a row with a syntax of its own, such
    // as --retry-delay or --shard, has to check its text there.
    long long low, high;  // a number's range (high > 0: the value is a number)
    const char* help;
    // A plain function pointer: the lambdas in the table can capture nothing and reach the result
    // only through their arguments.
    void (*take)(command_line&, const std::string& text, long long number);
};

// The order of the usage.
const option_row options[] = {
    {"--lines", nullptr, "FILE", 0, 0, "one line per row: [label] value [/option ...] [config=FILE]",
     [](command_line& c, const std::string& v, long long) {
         c.lines_file = v;
         // The file is read while argv is still being walked; a reason left in c.refusal ends the
         // walk before later words are looked at.
         read_line_file(v, c.lines, c.refusal);
     }},
    {"--config", nullptr, "FILE", 0, 0, "the nvk.cfg for every line (default: ./nvk.cfg when there is one)",
     [](command_line& c, const std::string& v, long long) {
         c.run.config = v;
         c.config_given = true;
     }},
    {"--jobs", nullptr, "N", 1, 100000, "at most N at once (default: all)",
     [](command_line& c, const std::string&, long long n) { c.run.jobs = static_cast<int>(n); }},
    {"--retry", nullptr, "K", 0, 100, "run a failed line again up to K times when its status can mend",
     [](command_line& c, const std::string&, long long n) { c.run.retry = static_cast<int>(n); }},
    {"--report", nullptr, "FILE", 0, 0, "one record per line as it ends: JSON Lines, or CSV for *.csv (a new file)",
     [](command_line& c, const std::string& v, long long) { c.report_path = v; }},
    {"--append", nullptr, nullptr, 0, 0, "with --report: add to an existing report of the same form and columns",
     [](command_line& c, const std::string&, long long) { c.append = true; }},
    {"--trace-dir", nullptr, "DIR", 0, 0, "a wire trace per line there (summaries; --full-traces for all bytes)",
     [](command_line& c, const std::string& v, long long) { c.run.trace_dir = v; }},
    {"--full-traces", nullptr, nullptr, 0, 0, "every byte in those traces",
     [](command_line& c, const std::string&, long long) { c.run.full_traces = true; }},
    {"--wall-limit", nullptr, "S", 1, 1000000000, "wall seconds each try may take (default 900)",
     [](command_line& c, const std::string&, long long n) { c.run.wall_limit = static_cast<int>(n); }},
    {"--work-dir", nullptr, "DIR", 0, 0, "the lines' folders there, kept (default: ./flx-many-<run id>)",
     [](command_line& c, const std::string& v, long long) { c.run.work_dir = v; }},
    {"--flx", nullptr, "PATH", 0, 0, "the flx program (default: the one beside flx-many)",
     [](command_line& c, const std::string& v, long long) { c.run.flx = v; }},
    {"--watch", nullptr, "PATTERN", 0, 0,
     "flash every port that appears and matches (a glob), until Ctrl-C;\n"
     "                    the next modem on a port when its DSR drops and rises; keys: Enter\n"
     "                    flashes the failed ports again, q ends the watch, another key all ports",
     [](command_line& c, const std::string& v, long long) { c.watch_pattern = v; }},
    {"--again", nullptr, nullptr, 0, 0, "with --watch: a port back after a success is flashed again",
     [](command_line& c, const std::string&, long long) { c.again = true; }},
    {"--traces", nullptr, nullptr, 0, 0, "keep each try's trace (summary) in its line's folder however many run",
     [](command_line& c, const std::string&, long long) { c.extra.traces = 1; }},
    {"--no-traces", nullptr, nullptr, 0, 0, "keep no trace (by default kept up to 32 lines at once)",
     [](command_line& c, const std::string&, long long) { c.extra.traces = 0; }},
    {"--halt", nullptr, "N", 1, 1000000, "start no new line after N lines failed (those running finish)",
     [](command_line& c, const std::string&, long long n) { c.run.halt = static_cast<int>(n); }},
    {"--retry-delay", nullptr, "S", 0, 0, "wait S seconds (0 to 3600, a fraction allowed) before another try",
     [](command_line& c, const std::string& v, long long) {
         // The text arrives unchecked, since whole_number would refuse a fraction. "1.5" is taken
         // as 1.5; "-1" and "2s" are refused and leave retry_delay as it was.
         if (!seconds_number(v, 0, 3600, c.run.retry_delay))
             c.refusal = "--retry-delay " + (v.empty() ? std::string("''") : v) +
                         ": S is seconds from 0 to 3600 (a fraction allowed)";
     }},
    {"--resume", nullptr, "REPORT", 0, 0, "run only the lines (label and line) REPORT does not show flashed",
     [](command_line& c, const std::string& v, long long) { c.extra.resume = v; }},
    {"--on-end", nullptr, "CMD", 0, 0,
     "after each line, CMD (by /bin/sh -c) with the line's row in its environment\n"
     "                    alone: FLX_MANY_LABEL, FLX_MANY_EXIT, FLX_MANY_FLASHED, ..., FLX_MANY_RECORD",
     [](command_line& c, const std::string& v, long long) {
         c.extra.on_end = v;
         // read_command_line lets an empty text value through, so this row has to refuse it
         // itself.
         if (v.empty()) c.refusal = "--on-end takes a command";
     }},
    {"--metrics", nullptr, "FILE", 0, 0, "the run's figures in Prometheus text format, rewritten as lines end",
     [](command_line& c, const std::string& v, long long) { c.extra.metrics = v; }},
    {"--shard", nullptr, "K/N", 0, 0, "run only the K-th of N parts of the lines (line i in part i mod N + 1)",
     [](command_line& c, const std::string& v, long long) {
         std::string why;
         c.extra.sharded = parse_shard(v, c.extra.part, why);
         // The reason is copied only on failure, because any text in `refusal` ends the reading.
         if (!c.extra.sharded) c.refusal = why;
     }},
    {"--yes", "-y", nullptr, 0, 0, "do not ask before flashing",
     [](command_line& c, const std::string&, long long) { c.yes = true; }},
    {"--plain", nullptr, nullptr, 0, 0, "plain lines even at a terminal",
     [](command_line& c, const std::string&, long long) { c.plain = true; }},
    {"--help", "-h", nullptr, 0, 0, "this text",
     [](command_line& c, const std::string&, long long) { c.help = true; }},
};

}  // namespace

bool whole_number(const std::string& text, long long low, long long high, long long& out) {
    // At most 18 digits keeps the value below 10^18, within a long long. Allowing digits alone
    // also shuts out the sign and leading blanks that strtoll would accept; leading zeros pass, so
    // "007" is 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    // Both ends of the range are allowed, and `out` is written only on success.
    if (errno != 0 || n < low || n > high) return false;
    out = n;
    return true;
}

std::string usage_text() {
    std::string u =
        "usage: flx-many [options] LINE... [-- FLX options]\n"
        "       flx-many [options] --lines FILE [-- FLX options]\n"
        "LINE: [label=]value, value as flx --port takes it (/dev/ttyUSB0, /dev/serial/by-id/...,\n"
        "      tcp:host:port, rfc2217://host:port, sim) or sim:<fault>, usb:<serial>\n"
        "options:\n";
    for (const option_row& o : options) {
        std::string head = "  " + std::string(o.name) + (o.value ? " " + std::string(o.value) : "");
        if (o.alias) head += ", " + std::string(o.alias);
        // Help starts at column 20, or one blank after a longer head: "  --jobs N" is 10
        // characters and gets 10 blanks. Help texts of several lines carry those 20 blanks
        // themselves, so a change of width must be made there too.
        head.resize(std::max<std::size_t>(head.size() + 1, 20), ' ');
        u += head + o.help + "\n";
    }
    return u;
}

// Stops at the first word it cannot take, leaving in `out` what was read so far. Options and lines
// may come in any order.
bool read_command_line(int argc, char** argv, command_line& out, std::string& why) {
    out = {};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Words after the separator are kept verbatim, even those spelled like flx-many's own
        // options. A `--` right after an option that takes a value never gets here: it is consumed
        // as that value.
        if (a == "--") {
            for (++i; i < argc; ++i) out.run.flx_options.push_back(argv[i]);
            break;
        }
        const option_row* row = nullptr;
        for (const option_row& o : options) {
            // Whole words are compared, so "--jobs=4" matches no row and ends as an unknown
            // option.
            if (a == o.name || (o.alias && a == o.alias)) row = &o;
        }
        if (row) {
            std::string text;
            long long number = 0;
            if (row->value) {
                if (i + 1 >= argc) {
                    why = a + " needs a value: " + a + " " + row->value;
                    return false;
                }
                // The next word is the value even when it begins with a dash: "--jobs -1" is
                // refused by the range check, not looked up as an option.
                text = argv[++i];
                if (row->high > 0 && !whole_number(text, row->low, row->high, number)) {
                    why = a + " " + (text.empty() ? "''" : text) + ": " + row->value + " is a whole number from " +
                          std::to_string(row->low) + " to " + std::to_string(row->high);
                    return false;
                }
            }
            row->take(out, text, number);
            if (!out.refusal.empty()) {
                why = out.refusal;
                return false;
            }
            continue;
        }
        // A lone "-" is not treated as an option and goes on to parse_line_argument.
        if (a.rfind("--", 0) == 0 || (a.size() > 1 && a[0] == '-')) {
            why = "unknown option " + a + "\n" + usage_text();
            return false;
        }
        line_entry l;
        if (!parse_line_argument(a, l, why)) return false;
        out.lines.push_back(l);
    }
    return true;
}

}  // namespace many
