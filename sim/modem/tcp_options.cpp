#include "tcp_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace sim {

namespace {

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "flx_modem_tcp: %s\n"
                 "usage: flx_modem_tcp [--port N] [--port-file PATH] [--fault NAME] [--set n=v,...]\n"
                 "                     [--report PATH] [--time-limit SECONDS] [--connections N]\n"
                 "                     [--modems N [--threads T] [--fault-for I:NAME] [--set-for I:n=v,...]]\n"
                 "       flx_modem_tcp --replay TRACE [--pty] [--port N] [--port-file PATH] [--report PATH]\n"
                 "                     [--time-limit SECONDS]\n"
                 "  --modems N     a bank: N modems at once (even 1), modem I on the I-th of N ports\n"
                 "                 (from --port on, or any free ones), written one a line to\n"
                 "                 --port-file before any is served; each serves\n"
                 "                 --connections one after another; --report then names a folder:\n"
                 "                 modem-I.txt for modem I, program.txt for the program (its processor\n"
                 "                 time, which its modems share)\n"
                 "  --threads T    threads serving them (default: one per 16 modems, at most four a processor)\n"
                 "  --fault-for, --set-for   modem I's own fault and settings, over --fault and --set\n"
                 "  --replay TRACE [--pty]   the modem's side of a recorded wire trace, the PC's bytes\n"
                 "                 checked against it; --pty: on a pseudo-terminal (its path published\n"
                 "                 in place of the port); exit 0 when the PC did as recorded, else 1\n",
                 why.c_str());
    std::exit(2);
}

// strtol stops at the first character it cannot use, so "12x" leaves end at the x and is refused;
// an empty text leaves it at the terminator and needs its own test. A number too big for a long
// comes back as the largest long, which the range test refuses.
int whole_number(const std::string& option, const std::string& text, int least, int most) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < least || v > most)
        usage(option + " takes a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
              ", not '" + text + "'");
    return static_cast<int>(v);
}

settings with_fault(const std::string& name) {
    if (name.empty()) return {};
    auto f = parse_fault(name);
    if (!f) usage("no such fault " + name + "; the faults are:\n  " + fault_names());
    return settings::for_fault(*f);
}

void assign(settings& s, const std::string& list) {
    if (list.empty()) return;
    std::string err = s.assign(list);
    if (!err.empty()) usage(err + "; the settings are:\n" + setting_names());
}

}  // namespace

// Rounds up: 16 modems give 1 thread, 17 give 2. On one processor 100 modems come to 7, cut to 4.
// hardware_concurrency may return 0 when it cannot tell; taking at least 1 keeps the upper bound
// from falling below the lower one, which clamp does not allow.
int default_threads(int modems) {
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp((modems + 15) / 16, 1, 4 * processors);
}

tcp_options parse_tcp_options(int argc, char** argv) {
    tcp_options o;
    std::string fault_name, set_list;
    std::vector<std::pair<std::string, std::string>> fault_for, set_for;  // "I", value
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        auto for_modem = [&](std::vector<std::pair<std::string, std::string>>& to) {
            std::string v = value();
            std::size_t colon = v.find(':');
            if (colon == std::string::npos) usage(arg + " takes I:VALUE, I the modem's number, not '" + v + "'");
            to.push_back({v.substr(0, colon), v.substr(colon + 1)});
        };
        if (arg == "--port") o.port = std::atoi(value().c_str());
        else if (arg == "--port-file") o.port_file = value();
        else if (arg == "--report") o.report = value();
        else if (arg == "--fault") fault_name = value();
        else if (arg == "--set") set_list = value();
        else if (arg == "--time-limit") o.time_limit = std::atof(value().c_str());
        else if (arg == "--connections") o.connections = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--modems") {
            o.modems = whole_number(arg, value(), 1, 65535);
            o.bank_form = true;
        }
        else if (arg == "--threads") threads = whole_number(arg, value(), 1, 1024);
        else if (arg == "--replay") o.replay = value();
        else if (arg == "--pty") o.pty = true;
        else if (arg == "--fault-for") for_modem(fault_for);
        else if (arg == "--set-for") for_modem(set_for);
        else usage("unknown argument " + arg);
    }
    if (o.pty && o.replay.empty()) usage("--pty is a form of --replay");
    if (!o.replay.empty() && (o.bank_form || !fault_name.empty() || !set_list.empty()))
        usage("--replay plays a recording: it takes no --modems, --fault or --set");
    if (o.port != 0 && o.port + o.modems - 1 > 65535) usage("ports from " + std::to_string(o.port) + " run out");
    o.threads = threads ? std::min(threads, o.modems) : default_threads(o.modems);

    // Each modem: its fault (its own or the common one), the common
    // settings, then its own.
    std::vector<std::string> faults(o.modems, fault_name);
    for (const auto& [which, name] : fault_for) faults[whole_number("--fault-for", which, 1, o.modems) - 1] = name;
    for (int m = 0; m < o.modems; ++m) {
        o.each.push_back(with_fault(faults[m]));
        assign(o.each.back(), set_list);
    }
    for (const auto& [which, list] : set_for) assign(o.each[whole_number("--set-for", which, 1, o.modems) - 1], list);
    return o;
}

}  // namespace sim
