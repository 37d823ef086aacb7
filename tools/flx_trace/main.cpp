// flx-trace: a wire trace (FLX_TRACE's text) for other tools.
//
//   flx-trace vcd TRACE [--out PREFIX] [--port NAME] [--from S] [--to S] [--rate BPS]
//   flx-trace pcap TRACE [--out FILE]
//
// vcd writes the line as Value Change Dumps (vcd_writer.h): the PC's TX
// and the modem's TX of one port (the trace's first, or NAME). sigrok's
// UART decoder takes one bit rate for a whole file, so each stretch at one
// rate (from one of the UART's rate changes to the next) that holds a
// character is a file of its own, PREFIX-N-RATE.vcd, N counting the files
// from 1. With --from or --to (seconds of the trace's first column) the
// characters that start in that range go into one file, PREFIX.vcd, each
// drawn at its own rate. PREFIX is the trace's name without its extension
// unless given; TRACE "-" is standard input, so that a run can be turned
// into pictures as it goes:
//
//   FLX_TRACE=>(flx-trace vcd - --out run) ./scripts/flx /b=115200
//
// Characters recorded without a rate (a relay between TCP ends, where no
// rate travels) are drawn at BPS, or left out. Each file written is
// listed on standard output with its rate, frame, time span and
// characters.
//
// pcap writes the whole trace, every port, as one pcapng capture for
// Wireshark (pcapng_writer.h), FILE the trace's name with .pcapng for its
// extension unless given.
//
// Exit 0, 1 when the trace cannot be read or a file written, 2 on a
// mistake in the command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "pcapng_writer.h"
#include "trace_file.h"
#include "vcd_writer.h"

namespace {

using namespace flxtrace;

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "flx-trace: %s\n"
                 "usage: flx-trace vcd TRACE [--out PREFIX] [--port NAME] [--from S] [--to S] [--rate BPS]\n"
                 "       flx-trace pcap TRACE [--out FILE]\n"
                 "  vcd: one VCD file per stretch at one bit rate (PREFIX-N-RATE.vcd), or with --from/--to\n"
                 "  one file (PREFIX.vcd) of the characters that start in that range\n"
                 "  pcap: the whole trace as a pcapng capture (link type 250, RTAC serial) for Wireshark\n"
                 "  TRACE - is standard input\n",
                 why.c_str());
    std::exit(2);
}

std::string seconds(nanos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(t) / 1e9);
    return buf;
}

struct open_file {
    std::unique_ptr<vcd_writer> vcd;
    std::string path;
    std::uint32_t rate = 0;
    std::uint8_t format = format_8n1;
    nanos first = -1, last = 0;
    std::size_t outs = 0, ins = 0;
};

std::string without_extension(const std::string& path) {
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

int pcap(int argc, char** argv) {
    const std::string trace = argv[2];
    std::string out;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else usage(a == "--out" ? "--out needs a value" : "unknown argument " + a);
    }
    if (out.empty()) {
        if (trace == "-") usage("a trace from standard input needs --out");
        out = without_extension(trace) + ".pcapng";
    }
    trace_reader reader(trace);
    pcapng_writer w(out);
    if (!w.error().empty()) {
        std::fprintf(stderr, "flx-trace: %s\n", w.error().c_str());
        return 1;
    }
    trace_entry e;
    while (reader.next(e)) w.add(e);
    bool ok = w.finish();
    if (!ok) std::fprintf(stderr, "flx-trace: %s\n", w.error().c_str());
    if (!reader.error().empty()) std::fprintf(stderr, "flx-trace: %s\n", reader.error().c_str());
    std::printf("%s  %zu packets\n", out.c_str(), w.packets());
    return ok && reader.error().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "pcap") return pcap(argc, argv);
    if (argc < 3 || std::string(argv[1]) != "vcd") usage("the command is vcd or pcap, with a trace");
    const std::string trace = argv[2];
    std::string prefix, port;
    nanos from = std::numeric_limits<nanos>::min(), to = std::numeric_limits<nanos>::max();
    bool range = false;
    std::uint32_t default_rate = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        auto time = [&](nanos& t) {
            std::string v = value();
            if (!parse_seconds(v, t)) usage(a + " takes seconds, not '" + v + "'");
            range = true;
        };
        if (a == "--out") prefix = value();
        else if (a == "--port") port = value();
        else if (a == "--from") time(from);
        else if (a == "--to") time(to);
        else if (a == "--rate") {
            std::string v = value();
            char* end = nullptr;
            unsigned long r = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || r == 0 || r > 10000000) usage("--rate takes bits per second, not '" + v + "'");
            default_rate = static_cast<std::uint32_t>(r);
        } else usage("unknown argument " + a);
    }
    if (prefix.empty()) {
        if (trace == "-") usage("a trace from standard input needs --out");
        prefix = without_extension(trace);
    }

    trace_reader reader(trace);
    open_file f;
    int files = 0;
    bool failed = false;
    std::uint32_t rate = 0;
    std::uint8_t format = format_8n1;
    nanos stretch_from = 0;
    auto close = [&](nanos until) {
        if (!f.vcd) return;
        if (!f.vcd->finish(until)) {
            std::fprintf(stderr, "flx-trace: %s\n", f.vcd->error().c_str());
            failed = true;
        }
        std::printf("%s  %u bps %s  %s s to %s s  %zu out, %zu in\n", f.path.c_str(), f.rate,
                    format_name(f.format).c_str(), seconds(f.first).c_str(), seconds(f.last).c_str(), f.outs, f.ins);
        f = open_file{};
    };
    auto open = [&](nanos start, const std::string& path, const std::string& what) {
        f.path = path;
        f.rate = rate;
        f.format = format;
        std::string comment = "flx wire trace " + (trace == "-" ? std::string("(standard input)") : trace) +
                              ", port " + port + ": " + what +
                              "\nPC_TX is the PC's transmit line, MODEM_TX the modem's; times in us of the trace";
        f.vcd = std::make_unique<vcd_writer>(path, comment, start);
        if (!f.vcd->error().empty()) {
            std::fprintf(stderr, "flx-trace: %s\n", f.vcd->error().c_str());
            std::exit(1);
        }
    };
    trace_entry e;
    nanos last_at = 0;
    while (reader.next(e)) {
        if (port.empty()) port = e.port;
        if (e.port != port) continue;
        last_at = e.at;
        if (e.what == trace_entry::kind::rate) {
            if (!range && (e.bit_rate != rate || e.format != format)) close(e.at);
            rate = e.bit_rate;
            format = e.format;
            stretch_from = e.at;
            continue;
        }
        if (e.what != trace_entry::kind::byte) continue;
        if (e.at < from || e.at >= to) continue;
        if (!f.vcd) {
            if (range) {
                // The line idle a little before the first start bit, so
                // that a decoder sees its falling edge.
                // A range with no start begins there too.
                const nanos begin = from == std::numeric_limits<nanos>::min() ? e.at - 100000
                                                                               : std::min(from, e.at - 100000);
                open(begin, prefix + ".vcd",
                     "the characters from " + seconds(begin) + " s" +
                         (to == std::numeric_limits<nanos>::max() ? "" : " to " + seconds(to) + " s"));
            } else {
                ++files;
                open(std::min(stretch_from, e.at - 100000), prefix + "-" + std::to_string(files) + "-" + std::to_string(rate) + ".vcd",
                     "the stretch at " + std::to_string(rate) + " bps " + format_name(format) + " from " +
                         seconds(stretch_from) + " s");
            }
        }
        if (f.first < 0) f.first = e.at;
        f.last = e.at;
        (e.out ? f.outs : f.ins)++;
        std::uint32_t r = e.bit_rate ? e.bit_rate : default_rate;
        f.vcd->character(e.out, e.at, r, format, e.value);
    }
    if (!reader.error().empty()) {
        std::fprintf(stderr, "flx-trace: %s\n", reader.error().c_str());
        failed = true;
    }
    close(range && to != std::numeric_limits<nanos>::max() ? to : last_at);
    return failed ? 1 : 0;
}
