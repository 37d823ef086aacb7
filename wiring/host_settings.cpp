/*
 * Turns the process's arguments and FLX_ variables into one host_settings value, or into a reason
 * why they are refused. process_env takes the snapshot and read_host_settings works on that alone:
 * it separates the "--" options from the program's arguments, finds the port those arguments
 * select, then settles the lines and last the limits. The order matters, because --port needs
 * flx_port to know where its line goes, and the FLX_PACING check needs real_line, which take_lines
 * works out. The first malformed value ends the reading with `why` set, and `out` then holds only
 * what was read up to there.
 */
#include "wiring/host_settings.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios_dos/command_tail.h"
#include "wiring/flx_port_options.h"
#include "linux_io/host_ports.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace host {

// argv[0] is left out, so args[0] is the first argument the user wrote.
host_env process_env(int argc, char** argv) {
    host_env e;
    for (int i = 1; i < argc; ++i) e.args.emplace_back(argv[i]);
    for (char** v = environ; v && *v; ++v) {
        const char* eq = std::strchr(*v, '=');
        // The split is at the first '=', so a value may hold more of them: FLX_MODEM_SET=a=1 gives
        // the name FLX_MODEM_SET and the value a=1.
        if (eq && std::strncmp(*v, "FLX_", 4) == 0) e.vars[std::string(*v, static_cast<std::size_t>(eq - *v))] = eq + 1;
    }
    return e;
}

namespace {

// Null means unset, which differs from set but empty: take_lines refuses an empty FLX_COMn, while
// the settings read through given() treat empty as unset. The pointer goes into env.vars and is
// good only as long as that map keeps the entry.
const std::string* var(const host_env& env, const char* name) {
    auto it = env.vars.find(name);
    return it == env.vars.end() ? nullptr : &it->second;
}

// A value that is set and not empty.
const std::string* given(const host_env& env, const char* name) {
    const std::string* v = var(env, name);
    return v && !v->empty() ? v : nullptr;
}

// Checks the range [from, to). An empty range is false, so an empty string is not a number.
bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// A number written as digits with an optional fraction (30, 2.5, .5).
bool decimal_number(const std::string& s, double& out) {
    // With a dot, either side may be empty but not both: "5." and ".5" pass, and "." fails on the
    // size test. Signs, exponents, spaces and a second dot are refused, all of which strtod alone
    // would read in its own way.
    std::size_t dot = s.find('.');
    bool ok = dot == std::string::npos
                  ? all_digits(s, 0, s.size())
                  : (dot == 0 || all_digits(s, 0, dot)) && (dot + 1 == s.size() || all_digits(s, dot + 1, s.size())) &&
                        s.size() > 1;
    if (!ok) return false;
    out = std::strtod(s.c_str(), nullptr);
    // Several hundred digits pass the digit check but overflow to infinity in strtod, so they are
    // refused here.
    return std::isfinite(out);
}

// The top value in nanoseconds is 1e18, below the 9.2e18 or so that a signed 64-bit integer holds,
// so llround below cannot overflow.
constexpr double most_seconds = 1e9;  // about 31 years: far beyond any run, well inside nanos

// The emulated PC's own options: every argument that begins with "--", and
// -h, which reads as a request for help. Other arguments are FLX's.
bool take_host_options(const host_env& env, host_settings& out, std::optional<std::string>& port,
                       std::string& why) {
    // The whole list is read even after --help, so a wrong option later on is still refused. FLX's
    // own arguments keep their order in flx_args.
    for (std::size_t i = 0; i < env.args.size(); ++i) {
        const std::string& a = env.args[i];
        if (a == "--help") {
            out.what = host_settings::action::help;
        } else if (a == "--version") {
            out.what = host_settings::action::version;
        } else if (a == "--list-ports") {
            // Only a plain run is replaced, so --help or --version wins wherever it stands, and
            // the first of --list-ports and --check-options wins over the second.
            if (out.what == host_settings::action::run) out.what = host_settings::action::list_ports;
        } else if (a == "--check-options") {
            if (out.what == host_settings::action::run) out.what = host_settings::action::check_options;
        } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
            if (port) {
                why = "--port is given twice; one line goes on FLX's port";
                return false;
            }
            if (a == "--port") {
                if (i + 1 == env.args.size()) {
                    why = "--port needs a line: --port /dev/ttyUSB0 (flx --help lists the lines)";
                    return false;
                }
                // The next argument is taken as the line whatever it looks like, even one that
                // begins with "--", and the loop does not see it again.
                port = env.args[++i];
            } else {
                // "--port=" is 7 characters long. With nothing after it, `port` holds an empty
                // string, which counts as given and is refused in take_lines.
                port = a.substr(7);
            }
        } else if (a == "-h") {
            why = "-h: the emulated PC's options begin with --; flx --help lists them and FLX's own";
            return false;
        } else if (a.rfind("--", 0) == 0) {
            why = a + ": no such option of the emulated PC; flx --help lists them and FLX's own";
            return false;
        } else {
            out.flx_args.push_back(a);
        }
    }
    return true;
}

// Works in a fixed order: the FLX_COMn variables, then --port, then real_line, then the defaults,
// which depend on all three, and last the modem settings of the lines that result.
bool take_lines(const host_env& env, const std::optional<std::string>& port, host_settings& out,
                std::string& why) {
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        std::string name = std::string("FLX_") + com_ports[i].name;
        const std::string* v = var(env, name.c_str());
        if (!v) continue;
        if (v->empty()) {
            why = name + " is set but empty; " + line_value_forms() + ", as in " + name + "=/dev/ttyUSB0";
            return false;
        }
        if (!parse_line_value(*v, out.lines[i], why)) {
            why = name + "=" + *v + ": " + why;
            return false;
        }
        out.named_by[i] = name;
    }
    if (port) {
        line_value v;
        if (port->empty() || !parse_line_value(*port, v, why)) {
            why = "--port " + *port + ": " + (port->empty() ? line_value_forms() : why);
            return false;
        }
        int at = out.flx_port;
        // A base outside the four ports is an error only if FLX gets as far as opening it. When
        // its options end the run first, the --port value is still checked for its form, but is
        // put nowhere.
        if (at < 0 && !out.flx_stops_first) {
            // flx_port is only -1 here, so the options are read again to get the base for the
            // message.
            flx_port_options p = flx_port_from(out.flx_args);
            char text[200];
            std::snprintf(text, sizeof text,
                          "--port: FLX's options select the base 0x%X, where none of the emulated PC's ports is "
                          "(COM1 0x3F8, COM2 0x2F8, COM3 0x3E8, COM4 0x2E8; /c=1 to /c=4 select one)",
                          unsigned{p.base});
            why = text;
            return false;
        }
        if (at >= 0) {
            // With no port option FLX uses COM2, so FLX_COM2=sim together with --port /dev/ttyUSB0
            // is refused, not settled in favour of one of them.
            if (!out.named_by[at].empty()) {
                why = std::string("--port puts the line on ") + com_ports[at].name + " (FLX's port), which " +
                      out.named_by[at] + " also names; give the line once";
                return false;
            }
            out.lines[at] = v;
            out.named_by[at] = "--port";
        }
    }
    // This has to come after every named line is in place and before the defaults, which read
    // real_line. The defaults are "sim" or "none", neither of them real, so the result stays right
    // afterwards.
    for (const line_value& l : out.lines) out.real_line = out.real_line || l.real();
    // The simulated modem stands on COM2 only while nothing names a real
    // line (or --port a line of its own): a line named on the wrong port
    // must not download into it and end as a flashed modem.
    for (std::size_t i = 0; i < com_ports.size(); ++i) {
        if (!out.named_by[i].empty()) continue;
        // FLX_COM1=/dev/ttyUSB0 alone leaves COM2 with "none". So does --port with a simulated
        // line on another port, since any --port rules out the default modem.
        bool sim_here = i == default_port && !out.real_line && !port;
        out.lines[i] = default_line_value(sim_here);
        if (i == default_port && !sim_here) out.com2_left_empty = true;
    }
    // Runs after the defaults, so a bad FLX_MODEM is refused even when the only simulated modem is
    // the default one on COM2.
    for (const line_value& l : out.lines) {
        if (!check_modem_settings(l, out.modem_fault, out.modem_set, why)) return false;
    }
    return true;
}

bool take_limits(const host_env& env, host_settings& out, std::string& why) {
    if (const std::string* t = given(env, "FLX_TIME_LIMIT")) {
        double s = 0;
        if (!decimal_number(*t, s) || s > most_seconds) {
            why = "FLX_TIME_LIMIT=" + *t + ": it is the virtual seconds a run may take, written as 30 or 2.5 "
                  "(0: no limit, at most 1000000000)";
            return false;
        }
        // 2.5 becomes 2500000000 ns.
        out.time_limit = static_cast<nanos>(std::llround(s * 1e9));
    }
    if (const std::string* w = given(env, "FLX_WALL_LIMIT")) {
        // The length test comes before the conversion: ten digits are at most 9999999999, which
        // strtoull holds, and the comparison then brings the value down to what fits in a 32-bit
        // unsigned.
        if (!all_digits(*w, 0, w->size()) || w->size() > 10 || std::strtoull(w->c_str(), nullptr, 10) > most_seconds) {
            why = "FLX_WALL_LIMIT=" + *w + ": it is the wall-clock seconds a run may take, a whole number such "
                  "as 60 (0: no limit, at most 1000000000)";
            return false;
        }
        out.wall_limit_seconds = static_cast<unsigned>(std::strtoul(w->c_str(), nullptr, 10));
    }
    if (const std::string* c = given(env, "FLX_COST")) {
        auto model = cost_model::named(*c);
        if (!model) {
            why = "FLX_COST=" + *c + ": it can be standard, slow or fast (docs/cost-model.md)";
            return false;
        }
        out.costs = *model;
    }
    if (const std::string* x = given(env, "FLX_EVENTS_XOFF_MS")) {
        double ms = 0;
        // Zero is refused because 0 in events_xoff already means the event stream's default.
        if (!decimal_number(*x, ms) || ms <= 0 || ms > most_seconds) {
            why = "FLX_EVENTS_XOFF_MS=" + *x + ": it is the milliseconds a pause behind XOFF lasts before the "
                  "event stream tells it, written as 100 or 12.5 (more than 0, at most 1000000000)";
            return false;
        }
        out.events_xoff = static_cast<nanos>(std::llround(ms * 1e6));
    }
    if (const std::string* p = given(env, "FLX_PACING")) {
        if (*p != "real" && *p != "max") {
            why = "FLX_PACING=" + *p + ": it can be \"real\" or \"max\"";
            return false;
        }
        // Only an explicit "max" conflicts with a real line. When FLX_PACING is unset, pacing_real
        // stays empty, so a reader of it can tell that from either choice.
        if (out.real_line && *p == "max") {
            why = "FLX_PACING=max: a line to a device or over TCP runs in real time";
            return false;
        }
        out.pacing_real = *p == "real";
    }
    return true;
}

}  // namespace

bool read_host_settings(const host_env& env, host_settings& out, std::string& why) {
    out = {};
    if (const std::string* r = given(env, "FLX_REPORT")) out.report = *r;
    std::optional<std::string> port;
    if (!take_host_options(env, out, port, why)) return false;
    const bool checking = out.what == host_settings::action::check_options;
    // Help, version and the port list return before the other variables are read, so a malformed
    // FLX_COM1 cannot keep --help from working. --check-options goes on through the same checks as
    // a run.
    if (out.what != host_settings::action::run && !checking) return true;

    // The arguments reach the program as DOS would pass them: one command
    // tail, split again by the program's startup.
    out.command_tail = command_tail(out.flx_args);
    if (out.command_tail.size() > command_tail_limit) {
        why = "the command line is " + std::to_string(out.command_tail.size()) +
              " characters long; DOS passes a program at most " + std::to_string(command_tail_limit);
        return false;
    }
    // From here on flx_args holds the words split from the tail, not the shell's arguments, so the
    // port is worked out from what the program will get.
    out.flx_args = split_command_tail(out.command_tail);
    flx_port_options p = flx_port_from(out.flx_args);
    out.flx_port = com_port_at(p.base);
    out.flx_stops_first = p.stopped;

    if (const std::string* t = given(env, "FLX_TRACE")) out.trace = *t;
    if (const std::string* f = given(env, "FLX_MODEM")) out.modem_fault = *f;
    if (const std::string* s = given(env, "FLX_MODEM_SET")) out.modem_set = *s;
    // Only "0" keeps the terminal allowed; any other non-empty value forbids it.
    if (const std::string* n = given(env, "FLX_NO_TERMINAL")) out.terminal_allowed = *n == "0";
    return take_lines(env, port, out, why) && take_limits(env, out, why);
}

}  // namespace host
