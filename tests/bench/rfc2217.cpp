// Whole downloads over RFC 2217 lines in real time, into the simulated
// modem behind a pseudo-terminal that a serial server fronts (ser2net's
// telnet(rfc2217), pyserial's port manager), and how much one-way network
// delay they survive: a relay between flx and ser2net holds every chunk
// back by the delay, both ways, with the simulator's default input buffer
// (256 bytes, XOFF at 192: 64 bytes of room behind the XOFF mark).
//
//   build/tests/bench_rfc2217 downloads
//       each server at 115200 and 57600 bps: wall time against line time and
//       the fixed waits
//   build/tests/bench_rfc2217 sweep RATE on|off[+nodelay] pty|direct|DELAY_MS...
//       one download for each, in order, ser2net's chardelay on or off (and
//       its TCP_NODELAY, off by default, with +nodelay): through
//       the relay with that one-way delay; "direct" without the relay; "pty"
//       with no server at all (the machine's own share)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modem_peer_process.h"
#include "modem_report.h"
#include "rfc2217_servers.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace {

using flxtest::field_number;

constexpr double tick_s = 65536.0 / 1193182.0;

std::string field(const std::map<std::string, std::string>& f, const std::string& key) {
    return flxtest::field(f, key, "-");
}

struct result {
    int exit_code = -1;
    double wall = 0;
    std::map<std::string, std::string> modem;
    std::string err;
};

// One whole download through `kind` in front of the modem's pseudo-terminal,
// through a relay when `delay_us` >= 0.
result download(const std::string& kind, const std::string& rate, long delay_us, bool chardelay,
                const std::string& modem_settings, bool nodelay = false) {
    result out;
    flxtest::modem_peer peer("pty", {"--set", modem_settings});
    // "pty": the pseudo-terminal itself, no server (what the machine costs alone).
    std::unique_ptr<flxtest::rfc2217_server> server;
    std::unique_ptr<flxtest::tcp_relay> relay;
    std::string line = peer.line();
    if (kind != "pty") {
        server = std::make_unique<flxtest::rfc2217_server>(kind, peer.line(), chardelay, nodelay);
        if (!server->trouble().empty()) {
            out.err = server->trouble();
            return out;
        }
        int port = server->port();
        if (delay_us >= 0) {
            flxtest::relay_settings s;
            s.delay_us = delay_us;
            relay = std::make_unique<flxtest::tcp_relay>(server->port(), s);
            port = relay->port();
        }
        line = "rfc2217://127.0.0.1:" + std::to_string(port);
    }
    auto t0 = std::chrono::steady_clock::now();
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=" + rate}, "", flxtest::flx_binary(), "",
                                          {{"FLX_COM2", line}, {"FLX_WALL_LIMIT", "300"}});
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.exit_code = r.exit_code;
    out.err = r.err;
    relay.reset();
    out.modem = peer.finish();
    return out;
}

void print_download(const char* what, const std::string& rate, const result& r) {
    // FLX's own waits: settle 12, reset 23, two sync drains of 2. The
    // simulated modem's: echo (300 ms where no bit rate travels) and erase 9
    // per handshake, verdict 9 per stage.
    const double flx_waits = (12 + 23 + 2 * 2) * tick_s;
    const double modem_waits = 2 * (0.3 + 9 * tick_s) + 2 * 9 * tick_s;
    long loader = field_number(r.modem, "modem_loader", "bytes"), code = field_number(r.modem, "modem_code", "bytes");
    double line = (loader + code + 2 * 14) * 10.0 / std::stod(rate);
    std::printf("%-10s %7s  exit %3d  flash %-7s  wall %6.2f s  line %6.2f s  FLX waits %4.2f s  modem waits %4.2f s"
                "  rest %5.2f s  XOFF %ld\n",
                what, rate.c_str(), r.exit_code, field(r.modem, "modem_flash").c_str(), r.wall, line, flx_waits,
                modem_waits, r.wall - line - flx_waits - modem_waits,
                field_number(r.modem, "modem_loader", "xoff") + field_number(r.modem, "modem_code", "xoff"));
    // Each rate the device end was set to, and how long after the last
    // byte it had been given.
    std::printf("    device rates: %s\n    after the last byte (ms): %s\n", field(r.modem, "peer_rates").c_str(),
                field(r.modem, "peer_rate_gaps_ms").c_str());
    if (r.exit_code != 0) std::printf("  flx said: %s\n", r.err.c_str());
    std::fflush(stdout);
}

// The modem with the simulator's default buffer.
const char* const default_buffer = "buffer_size=256,xoff_at=192,xon_at=64";

void print_delay(const std::string& what, const std::string& rate, double delay_ms, const std::string& options,
                 const result& r) {
    std::printf("%-8s %7s bps  delay %7.2f ms  ser2net %-12s  exit %3d  flash %-7s  wall %6.2f s\n    loader: %s\n    code:   %s\n",
                what.c_str(), rate.c_str(), delay_ms, options.c_str(), r.exit_code, field(r.modem, "modem_flash").c_str(),
                r.wall, field(r.modem, "modem_loader").c_str(), field(r.modem, "modem_code").c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || a[0] == "downloads") {
        std::printf("whole downloads over RFC 2217 lines, /q, in real time (wall seconds; line: 10 bits a byte sent)\n");
        for (const char* kind : {"ser2net", "pyserial"}) {
            for (const char* rate : {"115200", "57600"}) {
                print_download(kind, rate, download(kind, rate, -1, true, "buffer_size=16384"));
            }
        }
        return 0;
    }
    if (a[0] == "sweep" && a.size() >= 4) {
        // ser2net's options: chardelay on or off, TCP_NODELAY with "+nodelay".
        bool cd = a[2].rfind("on", 0) == 0;
        bool nodelay = a[2].find("+nodelay") != std::string::npos;
        std::string options = std::string("chardelay ") + (cd ? "on" : "off") + (nodelay ? "+nodelay" : "");
        for (std::size_t i = 3; i < a.size(); ++i) {
            // "direct": ser2net without the relay; "pty": no server at all.
            std::string kind = a[i] == "pty" ? "pty" : "ser2net";
            double ms = a[i] == "direct" || a[i] == "pty" ? -1 : std::atof(a[i].c_str());
            long us = ms < 0 ? -1 : static_cast<long>(ms * 1000);
            print_delay(a[i] == "direct" || a[i] == "pty" ? a[i] : "relay", a[1], ms < 0 ? 0 : ms, options,
                        download(kind, a[1], us, cd, default_buffer, nodelay));
        }
        return 0;
    }
    std::fprintf(stderr, "usage: bench_rfc2217 [downloads | sweep RATE on|off[+nodelay] pty|direct|MS...]\n");
    return 2;
}
