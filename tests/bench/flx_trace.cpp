// flx-trace on a whole download's trace (flx at 115200 bps against the
// simulated modem, the full images): the wall time of drawing it as VCD
// files and of writing its pcapng capture, and of sigrok-cli's UART decoder
// reading the stream's stretch (the longest) back, with the sizes. Median of
// three each; the load average is printed, as the figures depend on it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_flx.h"

namespace {

double seconds_of(const std::string& command) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[1];
}

double megabytes(const std::string& path) {
    std::error_code e;
    return static_cast<double>(std::filesystem::file_size(path, e)) / 1e6;
}

}  // namespace

int main() {
    const std::string dir = flxtest::make_temp_dir();
    const std::string trace = dir + "/flash.trace";
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q", "/b=115200"}, "", flxtest::flx_binary(), dir,
                                          {{"FLX_TRACE", trace}});
    if (r.exit_code != 0) {
        std::fprintf(stderr, "flx ended %d: %s\n", r.exit_code, r.err.c_str());
        return 1;
    }
    const std::string tool = FLX_TRACE_PATH;
    const double vcd = seconds_of(tool + " vcd " + trace + " --out " + dir + "/flash > /dev/null");
    const double pcap = seconds_of(tool + " pcap " + trace + " > /dev/null");
    const std::string stream = dir + "/flash-7-115200.vcd";
    std::printf("trace %.1f MB; vcd: %.2f s for all stretches (the stream's %.1f MB); pcap: %.2f s (%.2f MB)\n",
                megabytes(trace), vcd, megabytes(stream), pcap, megabytes(dir + "/flash.pcapng"));
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") == 0) {
        const double decode = seconds_of("sigrok-cli -i " + stream +
                                         " -P uart:baudrate=115200:rx=PC_TX:tx=MODEM_TX -A uart=rx-data:tx-data"
                                         " > /dev/null 2>&1");
        std::printf("sigrok-cli's UART decoder on the stream's stretch: %.1f s\n", decode);
    }
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) std::printf("load average %.1f\n", load[0]);
    std::filesystem::remove_all(dir);
    return 0;
}
