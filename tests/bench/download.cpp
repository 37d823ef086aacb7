// Whole downloads of the flx program into the simulated modem ("/q", one
// line in "nvk.cfg", the standard cost model), at each bit rate: the
// virtual time of the run against the line time of everything sent and the
// fixed waits of both ends; then, at 9600, 57600 and 115200 bps, how many
// times faster than real time the emulated PC ran it: virtual seconds over
// the child's wall seconds from fork to exit (process start included),
// median of five, with the child's processor seconds. On a machine that is
// not idle the wall figure depends on the load; the processor seconds do
// much less, so both are printed with the load average.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modem_report.h"
#include "run_flx.h"

#ifndef FLX_BUILD_TYPE
#define FLX_BUILD_TYPE "unknown"
#endif

namespace {

using flxtest::field_number;

constexpr double tick_s = 65536.0 / 1193182.0;

struct result {
    int exit_code = -1;
    double virtual_s = 0;
    double wall_s = 0;  // fork to exit
    double cpu_s = 0;   // the child's user and system time
    long loader_bytes = 0, code_bytes = 0, xoffs = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// One run of flx in a fresh folder, with nothing but its report written.
result run(const std::string& rate) {
    std::string dir = flxtest::make_temp_dir();
    std::ofstream(dir + "/nvk.cfg") << "AT&F\r\n";
    std::string report = dir + "/report";
    std::string binary = flxtest::flx_binary();
    std::fflush(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) std::_Exit(127);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::setenv("FLX_REPORT", report.c_str(), 1);
        ::setenv("FLX_NO_TERMINAL", "1", 1);
        ::setenv("FLX_PACING", "max", 1);
        ::setenv("FLX_COST", "standard", 1);
        std::string b = "/b=" + rate;
        ::execl(binary.c_str(), "flx", "/q", b.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int st = 0;
    rusage use{};
    ::wait4(pid, &st, 0, &use);
    auto t1 = std::chrono::steady_clock::now();
    result r;
    r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.wall_s = std::chrono::duration<double>(t1 - t0).count();
    r.cpu_s = seconds(use.ru_utime) + seconds(use.ru_stime);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    flxtest::machine_report m = flxtest::parse_report(text.str());
    if (m.fields.count("virtual_ns")) r.virtual_s = std::stoll(m.fields.at("virtual_ns")) / 1e9;
    r.loader_bytes = field_number(m.fields, "modem_loader", "bytes");
    r.code_bytes = field_number(m.fields, "modem_code", "bytes");
    r.xoffs = field_number(m.fields, "modem_code", "xoff") + field_number(m.fields, "modem_loader", "xoff");
    for (const char* f : {"nvk.cfg", "report"}) std::remove((dir + "/" + f).c_str());
    std::remove(dir.c_str());
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    std::printf("build %s; %ld processors; load average %.2f %.2f %.2f\n", FLX_BUILD_TYPE,
                ::sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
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
    std::printf("\nspeed, median of 5 runs: virtual s / wall s (fork to exit), and per processor second\n");
    std::printf("     bps  exit  virtual s  wall s  x real (min..max)      cpu s  virtual s / cpu s\n");
    for (const char* rate : {"9600", "57600", "115200"}) {
        std::vector<double> wall, cpu, ratio;
        result r;
        for (int i = 0; i < 5; ++i) {
            r = run(rate);
            wall.push_back(r.wall_s);
            cpu.push_back(r.cpu_s);
            ratio.push_back(r.virtual_s / r.wall_s);
        }
        std::sort(ratio.begin(), ratio.end());
        double c = median(cpu);
        std::printf("%8s  %4d  %9.2f  %6.3f  %6.0f (%.0f..%.0f)  %9.3f  %17.0f\n", rate, r.exit_code, r.virtual_s,
                    median(wall), ratio[2], ratio.front(), ratio.back(), c, r.virtual_s / c);
    }
    if (::getloadavg(load, 3) >= 0) std::printf("load average at the end %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}
