// Early verdicts on a real line: flx_small against the small images' modem
// behind a pseudo-terminal read at the line's rate (flx_modem_peer --paced),
// the modem's good verdict 1 and 2 stream bytes before the end of each
// stage at 57600 and 115200 bps, and a good modem, N runs each (20 by
// default), J at a time (4). Prints how many of each ended 0 (for an early
// verdict, none should), their exit codes, and the processor time of flx.
//
//   build/tests/bench_early_verdict [--runs N] [--jobs J]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pty_runs.h"

int main(int argc, char** argv) {
    int runs = 20, jobs = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--jobs") jobs = std::atoi(argv[i + 1]);
    }
    struct row {
        harden::pty_draw d;
        std::map<int, int> exits;
    };
    std::vector<row> rows;
    for (bool loader : {true, false})
        for (int before : {1, 2})
            for (std::uint32_t rate : {57600u, 115200u}) {
                harden::pty_draw d;
                d.fault = "verdict-early";
                d.in_loader = loader;
                d.before_end = before;
                d.rate = rate;
                d.told = std::string("20 ") + std::to_string(before) + " before the end of the " +
                         (loader ? "loader" : "code") + " at " + std::to_string(rate);
                rows.push_back({d, {}});
            }
    for (std::uint32_t rate : {57600u, 115200u}) {
        harden::pty_draw d;
        d.rate = rate;
        d.told = "a good modem at " + std::to_string(rate);
        rows.push_back({d, {}});
    }
    std::vector<harden::pty_draw> draws;
    std::vector<std::size_t> of;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int k = 0; k < runs; ++k) {
            draws.push_back(rows[r].d);
            of.push_back(r);
        }
    harden::run_all_pty(draws, jobs, FLX_PTY_FLX_PATH, FLX_PTY_PEER_PATH,
                        [&](std::size_t i, const harden::pty_outcome& o) { ++rows[of[i]].exits[o.exit_code]; });
    std::printf("%-44s %5s %7s  %s\n", "case", "runs", "exit 0", "exit codes");
    for (const row& r : rows) {
        std::string codes;
        for (auto [code, n] : r.exits) codes += " " + std::to_string(code) + "x" + std::to_string(n);
        int zero = r.exits.count(0) ? r.exits.at(0) : 0;
        std::printf("%-44s %5d %7d %s\n", r.d.told.c_str(), runs, zero, codes.c_str());
    }
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::printf("processor time of flx and the modems, all runs: %.1f s (%.3f s a run)\n", cpu,
                cpu / static_cast<double>(draws.size()));
    return 0;
}
