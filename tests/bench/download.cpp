// Whole downloads of the flx program into the simulated modem ("/q", one
// line in "nvk.cfg"), at each bit rate: the virtual time of the run against
// the line time of everything sent and the fixed waits of both ends, and how
// many times faster than real time the emulated PC ran it (median of five
// runs at 57600 bps).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "run_flx.h"

namespace {

constexpr double tick_s = 65536.0 / 1193182.0;

struct result {
    int exit_code;
    double virtual_s;
    double wall_s;
    long loader_bytes, code_bytes, xoffs;
};

long field_number(const flxtest::flx_run& r, const std::string& key, const std::string& word) {
    auto it = r.report.fields.find(key);
    if (it == r.report.fields.end()) return -1;
    std::string v = it->second;
    auto p = v.find(word + " ");
    return p == std::string::npos ? -1 : std::stol(v.substr(p + word.size() + 1));
}

result run(const std::string& rate) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg") << "AT&F\r\n";
    auto t0 = std::chrono::steady_clock::now();
    flxtest::flx_run r = flxtest::run_flx({"/q", "/b=" + rate}, "", flxtest::flx_binary(), dir);
    auto t1 = std::chrono::steady_clock::now();
    std::remove((dir + "/nvk.cfg").c_str());
    std::remove(dir.c_str());
    return {r.exit_code, std::stoll(r.report.fields.at("virtual_ns")) / 1e9, std::chrono::duration<double>(t1 - t0).count(),
            field_number(r, "modem_loader", "bytes"), field_number(r, "modem_code", "bytes"),
            field_number(r, "modem_code", "xoff") + field_number(r, "modem_loader", "xoff")};
}

}  // namespace

int main() {
    // FLX's own waits: settle 12, reset 23, before the first command line
    // 72, one silent-window end of 9 at most after the reply, two sync
    // drains of 2. The simulated modem's defaults: echo 3 and erase 9 per
    // handshake, verdict 9 per stage.
    const double flx_waits = (12 + 23 + 72 + 9 + 2 * 2) * tick_s;
    const double modem_waits = (2 * (3 + 9) + 2 * 9) * tick_s;
    std::printf("whole download, /q, one configuration line (virtual seconds)\n");
    std::printf("     bps  exit    total     line  FLX waits  modem waits    rest  XOFF sent\n");
    for (const char* rate : {"9600", "19200", "38400", "57600", "115200"}) {
        result r = run(rate);
        double bits = (r.loader_bytes + r.code_bytes + 2 * 14 + 6) * 10.0;
        double line = bits / std::stod(rate);
        std::printf("%8s  %4d  %7.2f  %7.2f  %9.2f  %11.2f  %6.2f  %9ld\n", rate, r.exit_code, r.virtual_s, line,
                    flx_waits, modem_waits, r.virtual_s - line - flx_waits - modem_waits, r.xoffs);
    }
    std::vector<double> speeds;
    double virtual_s = 0;
    for (int i = 0; i < 5; ++i) {
        result r = run("57600");
        virtual_s = r.virtual_s;
        speeds.push_back(r.virtual_s / r.wall_s);
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf("57600 bps: %.1f virtual s per run; %.0f x real time (median of 5; min %.0f, max %.0f)\n", virtual_s,
                speeds[2], speeds.front(), speeds.back());
}
